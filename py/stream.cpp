// Streams: the byte-level protocol of a class (read, write, ioctl) and the Python methods built
// on it: read, readinto, readline, readlines, write, seek, tell, flush, close and line iteration.
#include "py/stream.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/runtime.h"

// Puts Python stream methods on top of a class's raw read, write and ioctl functions. Methods
// first check here that the needed function exists; helpers such as zn_stream_rw and
// stream_readall skip that check and rely on their callers. Failure travels as ZN_STREAM_ERROR
// plus an error code: reads and writes turn a would-block with no data into None, and other codes
// become OSError. Data read is gathered in a vstr and becomes str or bytes according to the
// stream's is_text.
const zn_stream_p_t *zn_get_stream_raise(zn_obj_t self_in, int flags) {
    const zn_stream_p_t *stream_p = zn_get_stream(self_in);
    if (stream_p == nullptr || ((flags & ZN_STREAM_OP_READ) && stream_p->read == nullptr) ||
        ((flags & ZN_STREAM_OP_WRITE) && stream_p->write == nullptr) ||
        ((flags & ZN_STREAM_OP_IOCTL) && stream_p->ioctl == nullptr)) {
        zn_raise_OSError_msg(ZN_ERROR_TEXT("stream operation not supported"));
    }
    return stream_p;
}

// Repeats the transfer until size is used up, the stream gives 0, or an error comes. Callers must
// test *errcode and not the count: a short count can be a success, and an error can come with a
// count above 0.
zn_uint_t zn_stream_rw(zn_obj_t stream, void *buf_, zn_uint_t size, int *errcode, byte flags) {
    byte *buf = static_cast<byte *>(buf_);
    const zn_stream_p_t *stream_p = zn_get_stream(stream);
    zn_uint_t done = 0;
    *errcode = 0;
    while (size > 0) {
        zn_uint_t out_sz = (flags & ZN_STREAM_RW_WRITE) ? stream_p->write(stream, buf, size, errcode)
                                                        : stream_p->read(stream, buf, size, errcode);
        // Zero is no error: a read has reached the end of the data, or a write took nothing.
        if (out_sz == 0) {
            return done;
        }
        if (out_sz == ZN_STREAM_ERROR) {
            // A would-block after some data is a short count, not an error.
            if (*errcode == ZN_EAGAIN && done != 0) {
                *errcode = 0;
            }
            // If 6 of 10 bytes arrive before a would-block, the result is 6 with no error. With
            // any other error the code stays set beside the count.
            return done;
        }
        // In this mode one successful transfer is enough, so the count of that single call is the
        // total.
        if (flags & ZN_STREAM_RW_ONCE) {
            return out_sz;
        }
        buf += out_sz;
        size -= out_sz;
        done += out_sz;
    }
    return done;
}

// The vstr's len must already be cut to the bytes really received, since it becomes the length of
// the result.
static zn_obj_t new_data_result(const zn_stream_p_t *stream_p, vstr_t *vstr) {
    return stream_p->is_text ? zn_obj_new_str_from_vstr(vstr) : zn_obj_new_bytes_from_vstr(vstr);
}

// Reads to the end of the data in chunks of 256 bytes. p is the next free byte, current_read the
// room left in the chunk, and total_size the bytes received so far.
static zn_obj_t stream_readall(zn_obj_t self_in) {
    const zn_stream_p_t *stream_p = zn_get_stream(self_in);
    vstr_t vstr;
    vstr_init(&vstr, 256);
    size_t total_size = 0;
    char *p = vstr.buf;
    size_t current_read = 256;
    for (;;) {
        int error;
        zn_uint_t out_sz = stream_p->read(self_in, p, current_read, &error);
        if (out_sz == ZN_STREAM_ERROR) {
            if (error == ZN_EAGAIN) {
                // None tells the caller that no data is ready yet, while an empty result means the
                // end of the data. Once something has arrived, that part is returned.
                if (total_size == 0) {
                    return zn_const_none;
                }
                break;
            }
            zn_raise_OSError(error);
        }
        if (out_sz == 0) {
            break;
        }
        total_size += out_sz;
        // A short read goes on filling the same chunk: after 100 of 256 bytes, the next read asks
        // for 156 at p + 100.
        if (out_sz < current_read) {
            current_read -= out_sz;
            p += out_sz;
        } else {
            // vstr_extend answers the end of the used part, so that part is counted first.
            vstr.len = total_size;
            p = vstr_extend(&vstr, 256);
            current_read = 256;
        }
    }
    // Bytes read since the last extension are not in len yet, and the unused rest of the chunk
    // must stay out.
    vstr.len = total_size;
    return new_data_result(stream_p, &vstr);
}

// Length in bytes of a UTF-8 character from its lead byte (unknown lead bytes count as 5).
static size_t utf8_lead_len(byte c) {
    // The high bits of the lead byte give the length: 0xE2 masked with 0xF0 is 0xE0, so the
    // character takes 3 bytes.
    if (c < 0x80) {
        return 1;
    }
    if ((c & 0xe0) == 0xc0) {
        return 2;
    }
    if ((c & 0xf0) == 0xe0) {
        return 3;
    }
    if ((c & 0xf8) == 0xf0) {
        return 4;
    }
    return 5;
}

// Serves read(n) for both stream types: n counts characters on a text stream and bytes on others.
// flags passes to zn_stream_rw and decides whether one transfer is enough.
static zn_obj_t stream_read_generic(size_t n_args, const zn_obj_t *args, byte flags) {
    const zn_stream_p_t *stream_p = zn_get_stream_raise(args[0], ZN_STREAM_OP_READ);
    zn_int_t sz;
    // The size is converted only when it was given; a missing size and -1 both mean everything up
    // to the end.
    if (n_args == 1 || (sz = zn_obj_get_int(args[1])) == -1) {
        return stream_readall(args[0]);
    }
    // Other negative sizes, such as -5, read nothing. The casts to size_t below need a value that
    // is not negative.
    if (sz < 0) {
        sz = 0;
    }
    if (stream_p->is_text) {
        // Count characters, never reading past the n-th one.
        vstr_t vstr;
        vstr_init(&vstr, static_cast<size_t>(sz));
        // Each character takes at least one byte, so asking for as many bytes as characters are
        // wanted cannot run past the last one.
        size_t more_bytes = static_cast<size_t>(sz);
        size_t last_buf_offset = 0;
        while (more_bytes > 0) {
            // This counts the new bytes in len before they arrive, so every path that gets fewer
            // has to cut the tail again.
            char *p = vstr_add_len(&vstr, more_bytes);
            int error;
            zn_uint_t out_sz = zn_stream_rw(args[0], p, more_bytes, &error, flags);
            if (error != 0) {
                // A would-block is reported only when this round brought nothing, so dropping the
                // whole reservation loses no data.
                vstr_cut_tail_bytes(&vstr, more_bytes);
                if (error == ZN_EAGAIN) {
                    if (vstr.len == 0) {
                        vstr_clear(&vstr);
                        return zn_const_none;
                    }
                    break;
                }
                zn_raise_OSError(error);
            }
            if (out_sz < more_bytes) {
                // End of data: what arrived is the result.
                vstr_cut_tail_bytes(&vstr, more_bytes - out_sz);
                // Only an empty round stops here. A short one is still counted below and may be
                // followed by another read.
                if (out_sz == 0) {
                    break;
                }
            }
            // Count complete characters from where the last round stopped.
            const byte *s = reinterpret_cast<const byte *>(vstr.buf) + last_buf_offset;
            const byte *top = reinterpret_cast<const byte *>(vstr.buf) + vstr.len;
            size_t chars = 0;
            while (s < top) {
                size_t n = utf8_lead_len(*s);
                // A character whose tail has not arrived is left for the next round, with s still
                // on its lead byte.
                if (s + n > top) {
                    break;
                }
                s += n;
                chars++;
            }
            sz -= static_cast<zn_int_t>(chars);
            // Kept as an offset and not as a pointer, because the next vstr_add_len may move the
            // buffer.
            last_buf_offset = static_cast<size_t>(s - reinterpret_cast<const byte *>(vstr.buf));
            if (sz <= 0) {
                break;
            }
            // A cut character is one of the sz still wanted: its missing bytes, plus one byte for
            // each character after it.
            if (s < top) {
                // For read(3) on characters of 1, 2 and 3 bytes, the first 3 bytes hold two
                // characters, so one more byte is asked for. It is the lead of the 3-byte
                // character, and this gives 3 - 1 + 0 = 2 for the last round.
                more_bytes = utf8_lead_len(*s) - static_cast<size_t>(top - s) + static_cast<size_t>(sz - 1);
            } else {
                more_bytes = static_cast<size_t>(sz);
            }
            if (out_sz == 0) {
                break;
            }
        }
        return zn_obj_new_str_from_vstr(&vstr);
    }
    vstr_t vstr;
    vstr_init_len(&vstr, static_cast<size_t>(sz));
    int error;
    zn_uint_t out_sz = zn_stream_rw(args[0], vstr.buf, static_cast<zn_uint_t>(sz), &error, flags);
    if (error != 0) {
        // The buffer is given up before leaving, as neither None nor the exception uses it.
        vstr_clear(&vstr);
        if (error == ZN_EAGAIN) {
            return zn_const_none;
        }
        zn_raise_OSError(error);
    }
    // The buffer was made for the full request; at the end of the data fewer bytes may have come.
    vstr.len = out_sz;
    return new_data_result(stream_p, &vstr);
}

// Without the once flag, read(n) keeps asking until n is met, the data ends or the stream would
// block.
static zn_obj_t stream_read(size_t n_args, const zn_obj_t *args) { return stream_read_generic(n_args, args, ZN_STREAM_RW_READ); }
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_stream_read_obj, 1, 2, stream_read);

// Gives the number of bytes taken, which can be less than len, or None when the stream would block
// before taking any.
zn_obj_t zn_stream_write(zn_obj_t self_in, const void *buf, size_t len, byte flags) {
    zn_get_stream_raise(self_in, ZN_STREAM_OP_WRITE);
    int error;
    // One buffer type serves both directions in zn_stream_rw, hence the cast. The write flag is
    // forced here, so the buffer is only handed to the stream's write function.
    zn_uint_t out_sz = zn_stream_rw(self_in, const_cast<void *>(buf), len, &error, flags | ZN_STREAM_RW_WRITE);
    if (error != 0) {
        if (error == ZN_EAGAIN) {
            return zn_const_none;
        }
        zn_raise_OSError(error);
    }
    return zn_obj_new_int_from_uint(out_sz);
}

// A print target's write function that writes everything to a stream.
void zn_stream_write_adaptor(void *self, const char *buf, size_t len) {
    // self is the stream object itself, passed as a plain pointer.
    zn_stream_write(ZN_OBJ_FROM_PTR(self), buf, len, ZN_STREAM_RW_WRITE);
}

// Offset and maximum count for write and readinto: (buf[, max]) or (buf, off, max).
static void clamp_range(size_t n_args, const zn_obj_t *args, size_t buf_len, size_t *off, size_t *max) {
    *off = 0;
    *max = buf_len;
    // The count includes the stream and the buffer, so three arguments mean a maximum only and
    // four an offset and a maximum. A negative maximum turns into a huge size_t and is cut below
    // to all that remains.
    if (n_args == 3) {
        *max = static_cast<size_t>(zn_obj_get_int(args[2]));
    } else if (n_args == 4) {
        zn_int_t o = zn_obj_get_int(args[2]);
        *off = o < 0 ? 0 : (static_cast<size_t>(o) > buf_len ? buf_len : static_cast<size_t>(o));
        *max = static_cast<size_t>(zn_obj_get_int(args[3]));
    }
    // The offset is at most buf_len by now, so this cannot wrap. With 10 bytes, offset 4 and
    // maximum 20, 6 remain and the maximum becomes 6.
    size_t remaining = buf_len - *off;
    if (*max > remaining) {
        *max = remaining;
    }
}

static zn_obj_t stream_write_method(size_t n_args, const zn_obj_t *args) {
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[1], &bufinfo, ZN_BUFFER_READ);
    size_t off, max;
    clamp_range(n_args, args, bufinfo.len, &off, &max);
    return zn_stream_write(args[0], static_cast<byte *>(bufinfo.buf) + off, max, ZN_STREAM_RW_WRITE);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_stream_write_obj, 2, 4, stream_write_method);

// Fills the caller's own buffer in place; the count returned, not the buffer's length, tells how
// much of it is new.
static zn_obj_t stream_readinto(size_t n_args, const zn_obj_t *args) {
    zn_get_stream_raise(args[0], ZN_STREAM_OP_READ);
    zn_buffer_info_t bufinfo;
    zn_get_buffer_raise(args[1], &bufinfo, ZN_BUFFER_WRITE);
    size_t off, max;
    clamp_range(n_args, args, bufinfo.len, &off, &max);
    int error;
    zn_uint_t out_sz = zn_stream_read_exactly(args[0], static_cast<byte *>(bufinfo.buf) + off, max, &error);
    if (error != 0) {
        if (error == ZN_EAGAIN) {
            return zn_const_none;
        }
        zn_raise_OSError(error);
    }
    return zn_obj_new_int_from_uint(out_sz);
}
// At most three arguments are accepted, so the offset form of clamp_range is not used from here.
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_stream_readinto_obj, 2, 3, stream_readinto);

// Reads one byte at a time, so that nothing after the newline is taken from the stream. The
// newline stays in the result, and the size limit counts bytes.
static zn_obj_t stream_unbuffered_readline(size_t n_args, const zn_obj_t *args) {
    const zn_stream_p_t *stream_p = zn_get_stream_raise(args[0], ZN_STREAM_OP_READ);
    zn_int_t max_size = -1;
    if (n_args > 1) {
        max_size = zn_obj_get_int(args[1]);
        if (max_size < 0) {
            // Any negative size reads to the end of the line.
            max_size = -1;
        }
    }
    vstr_t vstr;
    vstr_init(&vstr, max_size >= 0 ? static_cast<size_t>(max_size) : 16);
    // With -1 the second test is not reached, so the value stays -1 and there is no limit. A limit
    // of 2 allows two rounds, and 0 gives an empty line without reading.
    while (max_size == -1 || max_size-- != 0) {
        // The byte is reserved before the read, so each exit that got no byte has to take it off
        // again.
        char *p = vstr_add_len(&vstr, 1);
        int error;
        zn_uint_t out_sz = stream_p->read(args[0], p, 1, &error);
        if (out_sz == ZN_STREAM_ERROR) {
            if (error == ZN_EAGAIN) {
                if (vstr.len == 1) {
                    // Would block before any byte.
                    vstr_clear(&vstr);
                    return zn_const_none;
                }
                // The part of the line that came before the would-block is returned without its
                // newline.
                vstr.len -= 1;
                break;
            }
            zn_raise_OSError(error);
        }
        if (out_sz == 0) {
            // End of file: drop the byte reserved for this read.
            vstr.len -= 1;
            break;
        }
        if (*p == '\n') {
            break;
        }
    }
    return new_data_result(stream_p, &vstr);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_stream_unbuffered_readline_obj, 1, 2, stream_unbuffered_readline);

static zn_obj_t stream_unbuffered_readlines(zn_obj_t self) {
    zn_obj_t lines = zn_obj_new_list(0, nullptr);
    for (;;) {
        zn_obj_t line = stream_unbuffered_readline(1, &self);
        // A blank line still holds its newline and is true. An empty result at the end of the data
        // and None from a would-block both end the list.
        if (!zn_obj_is_true(line)) {
            break;
        }
        zn_obj_list_append(lines, line);
    }
    return lines;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_stream_unbuffered_readlines_obj, stream_unbuffered_readlines);

// Gives one line per call; the null object marks the end of the iteration, under the same truth
// test as readlines.
zn_obj_t zn_stream_unbuffered_iter(zn_obj_t self) {
    zn_obj_t l_in = stream_unbuffered_readline(1, &self);
    if (zn_obj_is_true(l_in)) {
        return l_in;
    }
    return ZN_OBJ_NULL;
}

// Closing has no None result: every error, would-block included, becomes OSError.
zn_obj_t zn_stream_close(zn_obj_t stream) {
    const zn_stream_p_t *stream_p = zn_get_stream_raise(stream, ZN_STREAM_OP_IOCTL);
    int error;
    zn_uint_t res = stream_p->ioctl(stream, ZN_STREAM_CLOSE, 0, &error);
    if (res == ZN_STREAM_ERROR) {
        zn_raise_OSError(error);
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_stream_close_obj, zn_stream_close);

// The three exception arguments of the with statement are ignored. Returning None, which is false,
// lets an exception from the block go on.
static zn_obj_t stream___exit__(size_t n_args, const zn_obj_t *args) {
    (void)n_args;
    return zn_stream_close(args[0]);
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_stream___exit___obj, 4, 4, stream___exit__);

// Seek for C callers: gives the new position, or -1 with *errcode set. It does not check for an
// ioctl function, so the caller must know that the stream has one.
zn_int_t zn_stream_seek(zn_obj_t stream, zn_int_t offset, int whence, int *errcode) {
    const zn_stream_p_t *stream_p = zn_get_stream(stream);
    zn_stream_seek_t seek_s;
    seek_s.offset = offset;
    seek_s.whence = whence;
    // The struct goes both ways: the stream reads the request from it and leaves the resulting
    // position in offset.
    zn_uint_t res = stream_p->ioctl(stream, ZN_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek_s), errcode);
    if (res == ZN_STREAM_ERROR) {
        return -1;
    }
    return static_cast<zn_int_t>(seek_s.offset);
}

static zn_obj_t stream_seek(size_t n_args, const zn_obj_t *args) {
    const zn_stream_p_t *stream_p = zn_get_stream_raise(args[0], ZN_STREAM_OP_IOCTL);
    zn_stream_seek_t seek_s;
    seek_s.offset = zn_obj_get_int(args[1]);
    // Positions are absolute unless the caller says otherwise. Relative seeks such as seek(-3, 2)
    // may carry a negative offset.
    seek_s.whence = 0;
    if (n_args == 3) {
        seek_s.whence = static_cast<int>(zn_obj_get_int(args[2]));
    }
    // A negative absolute position is refused before the stream is asked.
    if (seek_s.whence == 0 && seek_s.offset < 0) {
        zn_raise_OSError(ZN_EINVAL);
    }
    int error;
    zn_uint_t res = stream_p->ioctl(args[0], ZN_STREAM_SEEK, reinterpret_cast<uintptr_t>(&seek_s), &error);
    if (res == ZN_STREAM_ERROR) {
        zn_raise_OSError(error);
    }
    return zn_obj_new_int_from_ull(static_cast<unsigned long long>(seek_s.offset));
}
ZN_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(zn_stream_seek_obj, 2, 3, stream_seek);

// Moving by 0 from the current position changes nothing, but makes the stream report where it is.
static zn_obj_t stream_tell(zn_obj_t self) {
    zn_obj_t offset = ZN_OBJ_NEW_SMALL_INT(0);
    zn_obj_t whence = ZN_OBJ_NEW_SMALL_INT(1);
    const zn_obj_t args[3] = {self, offset, whence};
    return stream_seek(3, args);
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_stream_tell_obj, stream_tell);

// A failed flush comes back as -1 with *errcode set, but a stream without ioctl raises right here.
int zn_stream_flush(zn_obj_t stream, int *errcode) {
    const zn_stream_p_t *stream_p = zn_get_stream_raise(stream, ZN_STREAM_OP_IOCTL);
    zn_uint_t res = stream_p->ioctl(stream, ZN_STREAM_FLUSH, 0, errcode);
    return res == ZN_STREAM_ERROR ? -1 : 0;
}

static zn_obj_t stream_flush(zn_obj_t self) {
    int error;
    if (zn_stream_flush(self, &error) == -1) {
        zn_raise_OSError(error);
    }
    return zn_const_none;
}
ZN_DEFINE_CONST_FUN_OBJ_1(zn_stream_flush_obj, stream_flush);
