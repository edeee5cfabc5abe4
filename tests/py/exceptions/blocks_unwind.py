# Exception blocks: return/break/continue through finally and with, __exit__ results,
# raise/from/context rules, StopIteration inside a for body, exceptions in handlers.
def ret_replaced():
    try:
        return 'try'
    finally:
        return 'finally'
def ret_saved():
    x = 'saved'
    try:
        return x
    finally:
        x = 'changed'
def ret_nested():
    try:
        try:
            return 'inner'
        finally:
            print('f1')
    finally:
        print('f2')
def finally_cancels_exception():
    for i in range(3):
        try:
            raise ValueError(i)
        finally:
            if i < 2:
                continue
            break
    return 'loop ended at %d' % i
def finally_cancels_return():
    for i in range(2):
        try:
            return 'never'
        finally:
            continue
    return 'continued'
def break_in_finally():
    while True:
        try:
            return 'lost'
        finally:
            break
    return 'broke'
print(ret_replaced(), ret_saved(), ret_nested(), finally_cancels_exception(), finally_cancels_return(), break_in_finally())

class CM:
    def __init__(self, name, result=False):
        self.name = name
        self.result = result
    def __enter__(self):
        print('enter', self.name)
        return self.name
    def __exit__(self, t, v, tb):
        print('exit', self.name, t.__name__ if t else None, v.args if v else None, tb is None)
        return self.result
def loops():
    out = []
    for i in range(5):
        with CM('w1'):
            with CM('w2') as n:
                for j in range(3):
                    if j == 1:
                        break
                    out.append((i, j, n))
                if i == 1:
                    continue
                if i == 2:
                    break
    return out
print(loops())
def ret_from_with():
    with CM('r1'), CM('r2'):
        return 'returned'
print(ret_from_with())
def ret_after_inner_with():
    with CM('a1'):
        with CM('a2'):
            pass
        return 'after inner with'
print(ret_after_inner_with())
def exc_from_nested_with():
    with CM('e1'), CM('e2'), CM('e3'):
        raise OSError('nested')
try:
    exc_from_nested_with()
except OSError as e:
    print('OSError passed through three with blocks', e.args)
with CM('supp', True):
    raise KeyError('suppressed')
print('after suppress')
def truthy_exit():
    with CM('truthy', 7):
        raise ValueError('gone')
    return 'ended normally'
print(truthy_exit())
try:
    with CM('outer-pass'):
        with CM('inner-supp', 1):
            raise IndexError('x')
        raise TypeError('second')
except TypeError as e:
    print('TypeError reached', e.args)
class BadExit:
    def __enter__(self):
        return 1
    def __exit__(self, *a):
        raise RuntimeError('exit failed')
try:
    with BadExit():
        raise ValueError('orig')
except RuntimeError as e:
    print('RuntimeError', e.args, type(e.__context__).__name__)

try:
    raise
except RuntimeError as e:
    print(e.args)
try:
    raise ValueError from KeyError('k')
except ValueError as e:
    print(repr(e.__cause__), e.__suppress_context__, e.__context__)
try:
    try:
        raise OSError('first')
    except OSError:
        raise ValueError from KeyError()
except ValueError as e:
    print(type(e.__cause__).__name__, type(e.__context__).__name__, e.__suppress_context__)
try:
    raise ValueError('v') from None
except ValueError as e:
    print(e.__cause__, e.__suppress_context__)
try:
    raise ValueError from 5
except TypeError as e:
    print('bad cause -> TypeError')
try:
    raise 5
except TypeError as e:
    print('TypeError', e.args)
class NotExc:
    pass
try:
    raise NotExc
except TypeError as e:
    print('TypeError', e.args)
def ctx_explicit():
    try:
        raise KeyError('handled')
    except KeyError:
        raise ValueError('explicit')
try:
    ctx_explicit()
except ValueError as e:
    print('explicit raise context:', repr(e.__context__))
def ctx_nested_try():
    try:
        raise KeyError('handled')
    except KeyError:
        try:
            {}['missing']
        except KeyError as inner:
            return inner
r = ctx_nested_try()
print('nested try context:', repr(r.__context__))
def reraise_same():
    try:
        raise IndexError('same')
    except IndexError as e:
        raise e
try:
    reraise_same()
except IndexError as e:
    print('same exception, context', e.__context__)
def with_name():
    try:
        raise KeyError('n')
    except KeyError as err:
        pass
    return 'err' in dir()
print('name unbound after except:', with_name())
def stop_in_for():
    out = []
    for x in [1, 2, 3]:
        try:
            out.append(next(iter([])))
        except StopIteration:
            out.append('stop%d' % x)
    return out
print(stop_in_for())
def stop_escapes_for():
    for x in [1, 2]:
        next(iter([]))
    return 'not reached'
try:
    stop_escapes_for()
except StopIteration:
    print('StopIteration escaped the for body')
def multi():
    results = []
    for exc in [KeyError, IndexError, ZeroDivisionError, ValueError, OSError]:
        try:
            try:
                raise exc('m')
            except (KeyError, IndexError) as e:
                results.append('tuple:' + type(e).__name__)
            except ArithmeticError:
                results.append('arith')
            except ValueError:
                results.append('value')
                raise
            else:
                results.append('else')
            finally:
                results.append('fin')
        except Exception as outer:
            results.append('outer:' + type(outer).__name__)
    return results
print(multi())
def else_runs():
    try:
        pass
    except Exception:
        return 'except'
    else:
        return 'else'
    finally:
        print('finally after else')
print(else_runs())
def deep(n):
    try:
        if n == 0:
            raise LookupError('bottom')
        return deep(n - 1)
    finally:
        pass
try:
    deep(20)
except LookupError as e:
    print('deep', e.args)
def exc_in_handler():
    try:
        raise KeyError('a')
    except KeyError:
        1 / 0
try:
    exc_in_handler()
except ZeroDivisionError as e:
    print('handler error context:', repr(e.__context__))
def gen_with():
    with CM('gen'):
        yield 1
        yield 2
g = gen_with()
print(next(g))
g.close()
def loop_else():
    for i in range(3):
        try:
            pass
        finally:
            pass
    else:
        return 'else after finally loop'
print(loop_else())
