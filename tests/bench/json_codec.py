# json: dumps and loads of a document of about 20 KB, repeated.
import json

doc = {"version": 3, "name": "sensor log", "tags": ["lab", "bench", "night"], "records": []}
for i in range(150):
    doc["records"].append({"id": i, "t": i * 0.5, "ok": i % 3 != 0, "label": "reading number %d" % i,
                           "values": [i, i * 2, -i, i * i], "meta": {"unit": "mV", "note": None}})
text = json.dumps(doc)
total = 0
for rep in range(200):
    text = json.dumps(doc)
    back = json.loads(text)
    total += len(text) + len(back["records"])
print(len(text) // 1000, total // 1000, back["records"][7]["label"], back["records"][99]["values"])
