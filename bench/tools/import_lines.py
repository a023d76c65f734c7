"""The data lines of an N = 2 import as the reference scripts write them: row header, column
header, seven spaces, the value with at most 15 significant digits, CR LF after each."""


def text(value):
    if value is None:
        return ""
    if isinstance(value, float):
        return "0" if value == 0 else ("%.15G" % value)
    return str(value)


def write_lines(rows, out_path):
    """rows: the range's rows as sequences of values, the header row first."""
    rows = iter(rows)
    header = [text(v) or "0" for v in next(rows)]
    out = []
    for values in rows:
        label = (text(values[0]) or "0") + "."
        for c in range(1, len(values)):
            value = text(values[c])
            if value:
                out.append(label + header[c] + "       " + value + "\r\n")
    with open(out_path, "w", newline="") as f:
        f.write("".join(out))
