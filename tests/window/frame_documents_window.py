#!/usr/bin/env python3
"""Window test of the hand-over of a long message's frame document in the real brindlex window
(WebKitWebDriver, Xvfb, the test Dovecot): the page gives the shell the document in pieces through
its handler, and the frame loads from the shell's scheme the very bytes the page gave, Japanese text
and astral emoji too, also where a cut between two pieces falls inside an emoji. A script in the
message frame cannot put a document."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_driver import in_frame, run_window_test, seed, start_with_test_account, wait_for, write_message  # noqa: E402

PIECE = 1 << 18  # DOCUMENT_PIECE of ui/src/bridge.ts, in UTF-16 code units
LINE = "議事録：来週の会議は火曜日の午前十時から、第二会議室で行います。\U0001F4E8 ご確認ください。"
OPEN_ROW = "[...document.querySelectorAll('.msg-row')].find((r) => r.textContent.includes(arguments[0])).click()"

# Records the pieces of the documents the page hands the shell, from here on.
RECORD = ("const h = window.webkit.messageHandlers.brindlex;"
          "window.__bxPieces = [];"
          "if (!h.__bxRecorded) { const post = h.postMessage.bind(h); h.__bxRecorded = true;"
          " h.postMessage = (m) => { if (m && m.cmd === 'plugin:frame_document|keep') window.__bxPieces.push(m.args);"
          "  return post(m); }; }")

# What the page handed over (its pieces joined, as UTF-8) and what the shell serves at the frame's
# address: their sizes and SHA-256, the pieces' lengths, and whether the bytes served hold LINE.
COMPARE = """
const done = arguments[arguments.length - 1];
const hex = async (bytes) => [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
  .map((b) => b.toString(16).padStart(2, '0')).join('');
(async () => {
  const pieces = window.__bxPieces;
  const given = new TextEncoder().encode(pieces.map((p) => p.html).join(''));
  const src = document.querySelector('.mv-iframe').getAttribute('src');
  const served = new Uint8Array(await (await fetch(src)).arrayBuffer());
  done({ pieces: pieces.map((p) => [p.piece, p.pieces, p.html.length]), given: [given.length, await hex(given)],
         served: [served.length, await hex(served)], line: new TextDecoder().decode(served).includes(arguments[0]) });
})().catch((e) => done({ thrown: String(e) }));
"""


def long_letter(tmp, name, shift):
    """An HTML letter of some 310,000 code units: lines of Japanese among ASCII filler, then a run of
    astral emoji across the first cut between pieces; `shift` ASCII characters more at its start move
    every later character by as many code units."""
    block = "<p>" + "Minutes of the weekly meeting, kept for the record. " * 17 + "</p>\r\n<p>" + LINE + "</p>\r\n"
    body = ("x" * shift + block * (250_000 // len(block)) + "<p>" + "\U0001F600" * 30_000 + "</p>\r\n"
            + "<p id=\"end\">" + LINE + "</p>\r\n")
    return write_message(os.path.join(tmp, f"{name}.eml"), "Office <office@example.org>", "me@example.org",
                         name, "Mon, 02 Mar 2026 09:00:00 +0000", f"<{name}@example.org>",
                         f"<html><body>{body}</body></html>\r\n", "text/html; charset=utf-8")


def frame_documents(t):
    tmp = t.temp_dir("bx-frame-documents-")
    user = f"frames-{int(time.time() * 1000):x}@example.org"
    letters = {"Long letter even": 0, "Long letter odd": 1}
    seed(user, "INBOX", [long_letter(tmp, name, shift) for name, shift in letters.items()])
    d = t.start()
    start_with_test_account(d, user, len(letters))

    cut_in_a_pair = []
    for name in letters:
        shown = d.js("const f = document.querySelector('.mv-iframe'); return f && f.getAttribute('src')")
        d.js(RECORD)
        d.js(OPEN_ROW, name)
        src = wait_for(f"{name} given to its frame",
                       lambda: d.js("const f = document.querySelector('.mv-iframe'); return f && f.getAttribute('src')"),
                       until=lambda s: s and s != shown)
        if not src.startswith("brindlex://localhost/frame-documents/"):
            t.fail(f"{name}: the frame loads {src[:60]!r}, not a document of the shell")
            continue
        got = d.run_async(COMPARE, LINE)
        print(f"{name}: pieces {got.get('pieces')}, given {got.get('given', [None])[0]} bytes, "
              f"served {got.get('served', [None])[0]} bytes")
        if "thrown" in got:
            t.fail(f"{name}: {got['thrown']}")
            continue
        pieces = got["pieces"]
        t.expect(f"{name}: its pieces, in turn", [p[:2] for p in pieces], [[i, len(pieces)] for i in range(len(pieces))])
        if len(pieces) < 2:
            t.fail(f"{name}: handed over in {len(pieces)} piece(s), not several")
            continue
        t.expect(f"{name}: the bytes the frame loads against those the page gave", got["served"], got["given"])
        if not got["line"]:
            t.fail(f"{name}: the document served lacks the letter's line")
        cut_in_a_pair.append(pieces[0][2] == PIECE - 1)
        # The frame shows the end of the letter.
        d.s("POST", "/frame", {"id": d.element(".mv-iframe")})
        try:
            end = wait_for(f"the end of {name} in its frame",
                           lambda: d.js("const e = document.getElementById('end'); return e && e.textContent"))
        finally:
            d.s("POST", "/frame/parent", {})
        t.expect(f"{name}: its last line in the frame", end, LINE)
    # The two letters differ by one code unit before the emoji: one of them has its first cut inside
    # an emoji, which the page moves back by one.
    t.expect("the first cut fell inside an emoji in one letter alone", sorted(cut_in_a_pair), [False, True])

    # A script of the message frame cannot put a document; the page still can.
    answer = in_frame(d, "const done = arguments[arguments.length - 1];"
                         "try { window.webkit.messageHandlers.brindlex.postMessage("
                         "{ cmd: 'plugin:frame_document|keep', args: { html: '<p>from the frame</p>', piece: 0, pieces: 1 } })"
                         ".then((r) => done(String(r)), (e) => done('thrown: ' + e)); }"
                         "catch (e) { done('thrown: ' + e); }")
    print("from the frame:", answer)
    if "not allowed from a frame of the page" not in answer:
        t.fail(f"the frame's call was answered: {answer!r}")
    top = d.post({"cmd": "plugin:frame_document|keep", "args": {"html": "<p>from the page</p>", "piece": 0, "pieces": 1}})
    if not (top.get("ok") and str(top.get("value", "")).startswith("/frame-documents/")):
        t.fail(f"the page's own call was refused: {top!r}")
    t.log.flush()
    with open(t.artifact("frame-documents.log")) as f:
        if "refused plugin:frame_document|keep from a frame of the page" not in f.read():
            t.fail("the refused call is not in the log")


if __name__ == "__main__":
    sys.exit(run_window_test("frame documents", frame_documents, prefix="frame-documents", needs_servers=True))
