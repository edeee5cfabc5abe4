# An uncaught exception whose argument's __repr__ raises: the traceback is printed with the
# fallback text in place of the message, and the program ends with status 1.
class Bad:
    def __repr__(self):
        raise ValueError("no repr")


print("before")
raise KeyError(Bad())
