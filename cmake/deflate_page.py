#!/usr/bin/env python3
"""Writes a C++ source holding the control page's fixed parts, each compressed on its own as raw
deflate blocks ending on a byte boundary, so that the server can put the per-request texts
between them as stored blocks and send one gzip stream without compressing anything itself.
The first of __TOKEN__, __VERSION__ and __STATE__ is cut, and every __ASSETS__ (the files'
fingerprint in their URLs), as the plain page's substitution does.

Usage: deflate_page.py PAGE OUT
"""
import sys
import zlib

from generated_source import write_if_changed

PLACEHOLDERS = [b"__TOKEN__", b"__VERSION__", b"__STATE__"]
EVERYWHERE = b"__ASSETS__"


def main(page_path, out_path):
    page = open(page_path, "rb").read()
    cuts = [(page.find(p), p) for p in PLACEHOLDERS]
    if any(at < 0 for at, _ in cuts):
        sys.exit("deflate_page: a placeholder is missing from " + page_path)
    at = page.find(EVERYWHERE)
    while at >= 0:
        cuts.append((at, EVERYWHERE))
        at = page.find(EVERYWHERE, at + len(EVERYWHERE))
    cuts.sort()
    parts, start = [], 0
    for at, p in cuts:
        parts.append(page[start:at])
        start = at + len(p)
    parts.append(page[start:])
    out = ["// Generated from assets/index.html by cmake/deflate_page.py: do not edit.",
           '#include "localapi/page_gzip.hpp"', "", "namespace tv::localapi::detail {", ""]
    for i, part in enumerate(parts):
        # A fresh stream per part: no back-reference may cross a place where text is inserted.
        c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
        data = c.compress(part) + c.flush(zlib.Z_SYNC_FLUSH)
        escaped = "".join("\\x%02x" % b for b in data)
        out.append('constexpr char part%d[] = "%s";' % (i, escaped))
    out.append("")
    out.append("extern const PagePart pageParts[] = {")
    for i, part in enumerate(parts):
        out.append("    {{part%d, sizeof part%d - 1}, %d}," % (i, i, len(part)))
    out.append("};")
    out.append("extern const std::string_view pageCuts[] = {%s};" %
               ", ".join('"%s"' % p.decode() for _, p in cuts))
    out.append("extern const std::size_t pageCutCount = %d;" % len(cuts))
    out.append("")
    out.append("} // namespace tv::localapi::detail")
    write_if_changed(out_path, "\n".join(out) + "\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
