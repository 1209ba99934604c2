"""The records of a CSV file, taken as bytes, and files written whole.

A record ends at a line feed (or a carriage return and line feed) outside
quotes; a field that begins with a double quote runs to the next lone
double quote, and two double quotes inside it stand for one.  Every byte
other than those is data, so group names may hold any bytes: commas, quotes
and line ends inside quotes, bytes that are not UTF-8, even NUL.  The raw
bytes of every record are kept with its line end, so that a file cut into
parts by records gives each record to the programs exactly as it was.
"""


import os
import tempfile


class CsvError(Exception):
    """A file that cannot be cut into records (an unclosed quote)."""


def split_records(data):
    """The records of `data` (bytes), each with its line end if it had one.
    A record that is only a line end (a blank line) is left out."""
    records = []
    start = 0
    line = 1
    at_field_start = True
    quoted = False
    quote_line = 0
    i = 0
    n = len(data)
    while i < n:
        byte = data[i]
        if quoted:
            if byte == 0x22:
                if i + 1 < n and data[i + 1] == 0x22:
                    i += 1
                else:
                    quoted = False
            elif byte == 0x0A:
                line += 1
        elif byte == 0x22 and at_field_start:
            quoted = True
            quote_line = line
        elif byte == 0x0A:
            if data[start:i + 1] not in (b"\n", b"\r\n"):
                records.append(data[start:i + 1])
            start = i + 1
            line += 1
            at_field_start = True
            i += 1
            continue
        at_field_start = byte == 0x2C and not quoted
        i += 1
    if quoted:
        raise CsvError("line %d: a quoted field is not closed before the end of the file"
                       % quote_line)
    if start < n:
        records.append(data[start:])
    return records


def line_end(record):
    """The line end of `record`: b"\\r\\n", b"\\n", or b"" for a last record
    without one."""
    if record.endswith(b"\r\n"):
        return b"\r\n"
    return b"\n" if record.endswith(b"\n") else b""


def split_fields(record):
    """The values of the fields of one record (bytes, quotes taken off, two
    double quotes inside quotes read as one), without its line end."""
    body = record[:len(record) - len(line_end(record))]
    values = []
    value = bytearray()
    i = 0
    n = len(body)
    at_field_start = True
    quoted = False
    while i < n:
        byte = body[i]
        if quoted:
            if byte == 0x22:
                if i + 1 < n and body[i + 1] == 0x22:
                    value.append(0x22)
                    i += 1
                else:
                    quoted = False
            else:
                value.append(byte)
        elif byte == 0x22 and at_field_start:
            quoted = True
        elif byte == 0x2C:
            values.append(bytes(value))
            value = bytearray()
            at_field_start = True
            i += 1
            continue
        else:
            value.append(byte)
        at_field_start = False
        i += 1
    values.append(bytes(value))
    return values


def group_key(record, column):
    """The name the fit reads from field `column` of `record`: its text
    with the blanks (spaces and tabs) outside quotes dropped, quotes taken
    off, as curvefit reads a cell; None when the record has no such field.
    Rows whose name is then empty or NA belong to no group: the fit leaves
    them out."""
    body = record[:len(record) - len(line_end(record))]
    k = 0
    i = 0
    n = len(body)
    while k < column:
        quoted = False
        while i < n and (quoted or body[i] != 0x2C):
            if body[i] == 0x22:
                quoted = not quoted
            i += 1
        if i >= n:
            return None
        i += 1
        k += 1
    while i < n and body[i] in (0x20, 0x09):
        i += 1
    if i < n and body[i] == 0x22:
        # A quoted field: its text runs to the next lone quote.
        value = bytearray()
        i += 1
        while i < n:
            if body[i] == 0x22:
                if i + 1 < n and body[i + 1] == 0x22:
                    value.append(0x22)
                    i += 2
                    continue
                break
            value.append(body[i])
            i += 1
        return bytes(value)
    end = i
    while end < n and body[end] != 0x2C:
        end += 1
    return body[i:end].rstrip(b" \t")


def quote_field(value):
    """`value` (bytes) as a CSV field: quoted when it holds a comma, a
    double quote, a line end or a blank at either end, else as it is."""
    if (any(c in value for c in (b",", b'"', b"\r", b"\n")) or value[:1] in (b" ", b"\t")
            or value[-1:] in (b" ", b"\t")):
        return b'"' + value.replace(b'"', b'""') + b'"'
    return value


def header_index(header, name, what):
    """The index of the column `name` (str) in the header record, matched
    against its values as UTF-8 (a byte order mark before the first is
    ignored); CsvError when it is missing or appears twice."""
    names = split_fields(header)
    if names and names[0].startswith(b"\xef\xbb\xbf"):
        names[0] = names[0][3:]
    wanted = name.encode("utf-8", "surrogateescape")
    found = [k for k, value in enumerate(names) if value == wanted]
    if not found:
        raise CsvError("%s column %s is not in the header" % (what, name))
    if len(found) > 1:
        raise CsvError("%s column %s appears %d times in the header" % (what, name, len(found)))
    return found[0]


def write_whole(path, data):
    """Writes `data` (bytes) to `path` whole or not at all: into a temporary
    file of the same folder, flushed to disk, then renamed over `path`, so
    that an earlier file of that name stays until the new one is complete.
    The new file gets the permission bits of the one it replaces, or those
    of a plain new file.  A `path` that exists as anything but a regular
    file (a symbolic link, even one to a file, a folder, a FIFO) is refused
    (OSError), and so is a failed write; the temporary file never stays
    behind."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        mode = os.lstat(path).st_mode
        if not (mode & 0o170000) == 0o100000:
            raise OSError("%s exists and is not a regular file" % path)
        mode &= 0o7777
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        mode = 0o666 & ~umask
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".part-", suffix=".tmp")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, mode)
        os.replace(temporary, path)
    except BaseException:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass
        raise
