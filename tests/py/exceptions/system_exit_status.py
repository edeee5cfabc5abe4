# SystemExit with an int far outside the status range: the status is read without raising
# (only its low eight bits count), so the program ends normally here, as CPython's does.
print("before")
raise SystemExit(2**31)
