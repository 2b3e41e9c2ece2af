#!/usr/bin/env python3
"""Draws the page's built-in stickers: each is a hand-written SVG below, rendered to the
128x128 PNG file the sticker manifest names (ui/assets/stickers/vn-sticker-<id>.png), and the
earlier set (legacy/) as the same drawings in the faded colours of the first pack.

    python3 scripts/draw_stickers.py        # needs rsvg-convert (Debian: librsvg2-bin)

Every sticker is a die-cut shape with a white edge and a soft shadow, a face, a gesture or a
word in a shape, drawn big enough to read at the 56 px of the picker.
"""
import pathlib
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE.parent / "ui" / "assets" / "stickers"
LEGACY = ["afk", "ban", "diamond", "grief", "happy", "hello", "lag", "local", "pog", "rage",
          "shrug", "think", "trade"]

FONT = "font-family='Inter, DejaVu Sans, sans-serif' font-weight='900'"


def word(text, y, size, fill="#ffffff", stroke="#1b1f2a", x=64, spacing=0):
    """A word with a thick dark outline under its fill, as stickers letter it."""
    common = (f"x='{x}' y='{y}' text-anchor='middle' font-size='{size}' {FONT} "
              f"letter-spacing='{spacing}'")
    return (f"<text {common} fill='{stroke}' stroke='{stroke}' stroke-width='{size * 0.28:.1f}' "
            f"stroke-linejoin='round'>{text}</text><text {common} fill='{fill}'>{text}</text>")


def face(fill, edge):
    return (f"<circle cx='64' cy='66' r='46' fill='{fill}' stroke='{edge}' stroke-width='5'/>"
            f"<ellipse cx='50' cy='44' rx='16' ry='9' fill='#ffffff' opacity='.35'/>")


EYE = "#1b1f2a"

DRAWINGS = {
    "happy": face("#ffd23f", "#d99a00") +
    f"<path d='M38 58 q8 -10 16 0' fill='none' stroke='{EYE}' stroke-width='6' "
    "stroke-linecap='round'/>"
    f"<path d='M74 58 q8 -10 16 0' fill='none' stroke='{EYE}' stroke-width='6' "
    "stroke-linecap='round'/>"
    "<path d='M38 74 q26 34 52 0 z' fill='#7a1f2b' stroke='#1b1f2a' stroke-width='4' "
    "stroke-linejoin='round'/><path d='M50 90 q14 8 28 0 q-14 -8 -28 0' fill='#ff7a8a'/>"
    "<circle cx='34' cy='76' r='7' fill='#ff8a6b' opacity='.7'/>"
    "<circle cx='94' cy='76' r='7' fill='#ff8a6b' opacity='.7'/>",
    "sad": face("#8cc8ff", "#3c7fc9") +
    f"<path d='M36 50 l14 6 M92 50 l-14 6' stroke='{EYE}' stroke-width='5' "
    "stroke-linecap='round'/>"
    f"<circle cx='46' cy='64' r='6' fill='{EYE}'/><circle cx='82' cy='64' r='6' fill='{EYE}'/>"
    f"<path d='M44 96 q20 -18 40 0' fill='none' stroke='{EYE}' stroke-width='6' "
    "stroke-linecap='round'/>"
    "<path d='M86 72 q-7 12 0 16 q7 -4 0 -16 z' fill='#2f8cff' stroke='#ffffff' "
    "stroke-width='2'/>",
    "dead": face("#b9c7b0", "#6d7d64") +
    f"<path d='M36 52 l16 16 M52 52 l-16 16 M76 52 l16 16 M92 52 l-16 16' stroke='{EYE}' "
    "stroke-width='6' stroke-linecap='round'/>"
    f"<path d='M44 88 h40' stroke='{EYE}' stroke-width='6' stroke-linecap='round'/>"
    "<path d='M66 88 v10 q0 10 9 10 q9 0 9 -10 v-10 z' fill='#ff6f8a' stroke='#1b1f2a' "
    "stroke-width='4' stroke-linejoin='round'/>",
    "rage": face("#ff5b4a", "#b3261a") +
    f"<path d='M34 48 l20 10 M94 48 l-20 10' stroke='{EYE}' stroke-width='7' "
    "stroke-linecap='round'/>"
    f"<circle cx='47' cy='64' r='5' fill='{EYE}'/><circle cx='81' cy='64' r='5' fill='{EYE}'/>"
    "<rect x='40' y='80' width='48' height='18' rx='6' fill='#ffffff' stroke='#1b1f2a' "
    "stroke-width='4'/><path d='M52 80 v18 M64 80 v18 M76 80 v18 M40 89 h48' "
    "stroke='#1b1f2a' stroke-width='3'/>"
    "<path d='M12 40 q4 -8 10 -4 q3 -8 10 -3' fill='none' stroke='#b3261a' stroke-width='5' "
    "stroke-linecap='round'/><path d='M96 35 q7 -5 10 4 q7 -4 10 4' fill='none' "
    "stroke='#b3261a' stroke-width='5' stroke-linecap='round'/>",
    "think": face("#ffd23f", "#d99a00") +
    f"<path d='M36 48 q10 -8 18 -2' fill='none' stroke='{EYE}' stroke-width='5' "
    "stroke-linecap='round'/><path d='M76 52 h16' stroke='#1b1f2a' stroke-width='5' "
    "stroke-linecap='round'/>"
    f"<circle cx='46' cy='62' r='6' fill='{EYE}'/><circle cx='84' cy='64' r='6' fill='{EYE}'/>"
    f"<path d='M52 88 q12 -6 24 2' fill='none' stroke='{EYE}' stroke-width='5' "
    "stroke-linecap='round'/>"
    "<path d='M40 114 q-6 -16 10 -18 h20 q8 0 6 8 h-14 q4 10 -6 14 z' fill='#f5b43a' "
    "stroke='#1b1f2a' stroke-width='4' stroke-linejoin='round'/>"
    "<circle cx='104' cy='22' r='16' fill='#ffffff' stroke='#1b1f2a' stroke-width='4'/>"
    + word("?", 30, 24, fill="#7c5cff", stroke="#ffffff", x=104),
    "pog": face("#ffd23f", "#d99a00") +
    f"<path d='M34 40 q10 -10 20 -4 M74 36 q10 -6 20 4' fill='none' stroke='{EYE}' "
    "stroke-width='5' stroke-linecap='round'/>"
    "<circle cx='46' cy='58' r='11' fill='#ffffff' stroke='#1b1f2a' stroke-width='4'/>"
    "<circle cx='82' cy='58' r='11' fill='#ffffff' stroke='#1b1f2a' stroke-width='4'/>"
    f"<circle cx='47' cy='59' r='5' fill='{EYE}'/><circle cx='81' cy='59' r='5' fill='{EYE}'/>"
    "<ellipse cx='64' cy='92' rx='12' ry='15' fill='#7a1f2b' stroke='#1b1f2a' "
    "stroke-width='4'/>" + word("ВАУ!", 124, 22, fill="#ffe066", x=64),
    "love": face("#ffd23f", "#d99a00") +
    "<path d='M46 72 l-14 -14 a8 8 0 0 1 14 -10 a8 8 0 0 1 14 10 z' fill='#ff3d6e' "
    "stroke='#1b1f2a' stroke-width='3' stroke-linejoin='round'/>"
    "<path d='M82 72 l-14 -14 a8 8 0 0 1 14 -10 a8 8 0 0 1 14 10 z' fill='#ff3d6e' "
    "stroke='#1b1f2a' stroke-width='3' stroke-linejoin='round'/>"
    "<path d='M44 84 q20 22 40 0' fill='none' stroke='#1b1f2a' stroke-width='6' "
    "stroke-linecap='round'/>"
    "<path d='M108 30 l-9 -9 a5 5 0 0 1 9 -6 a5 5 0 0 1 9 6 z' fill='#ff3d6e' "
    "stroke='#ffffff' stroke-width='2'/>",
    "shrug": "<circle cx='64' cy='58' r='36' fill='#ffd23f' stroke='#d99a00' stroke-width='5'/>"
    f"<path d='M46 52 h12 M70 52 h12' stroke='{EYE}' stroke-width='6' stroke-linecap='round'/>"
    f"<path d='M50 72 q14 6 28 -2' fill='none' stroke='{EYE}' stroke-width='5' "
    "stroke-linecap='round'/>"
    "<path d='M28 72 l-14 -20 l-4 -12 M100 72 l14 -20 l4 -12' fill='none' stroke='#f5b43a' "
    "stroke-width='10' stroke-linecap='round' stroke-linejoin='round'/>"
    "<path d='M28 72 l-14 -20 l-4 -12 M100 72 l14 -20 l4 -12' fill='none' stroke='#1b1f2a' "
    "stroke-width='2' stroke-linecap='round' stroke-linejoin='round' opacity='.5'/>"
    + word("НУ…", 120, 22, fill="#ffe066"),
    "hello": "<circle cx='64' cy='64' r='50' fill='#5ad1a0' stroke='#1d8a63' stroke-width='5'/>"
    "<path d='M46 96 q-10 -14 -12 -30 q-1 -8 6 -8 q6 0 8 10 l2 6 v-34 q0 -7 6 -7 q6 0 6 7 v-6 "
    "q0 -7 6 -7 q6 0 6 7 v6 q0 -6 6 -6 q6 0 6 7 v8 q0 -5 6 -5 q6 0 6 7 v24 q0 22 -18 30 z' "
    "fill='#ffcf9e' stroke='#1b1f2a' stroke-width='4' stroke-linejoin='round'/>"
    "<path d='M20 38 q-6 10 0 20 M12 32 q-10 16 0 32 M104 30 q8 10 2 22' fill='none' "
    "stroke='#ffffff' stroke-width='4' stroke-linecap='round'/>"
    + word("ПРИВЕТ", 124, 20, fill="#ffffff"),
    "handshake": "<circle cx='64' cy='64' r='50' fill='#7c9cff' stroke='#3d5bd6' "
    "stroke-width='5'/>"
    "<rect x='6' y='54' width='28' height='26' rx='4' fill='#3d5bd6' stroke='#1b1f2a' "
    "stroke-width='4'/><rect x='94' y='54' width='28' height='26' rx='4' fill='#e0533d' "
    "stroke='#1b1f2a' stroke-width='4'/>"
    "<path d='M32 56 l18 -8 q8 -3 14 2 l20 16 q5 5 0 9 q-5 4 -10 -1 l-6 -5' fill='#ffcf9e' "
    "stroke='#1b1f2a' stroke-width='4' stroke-linejoin='round'/>"
    "<path d='M96 58 l-14 -6 q-6 -2 -12 2 l-14 10 q-4 4 1 7 l18 16 q5 4 10 0 l11 -9 z' "
    "fill='#f2b784' stroke='#1b1f2a' stroke-width='4' stroke-linejoin='round'/>"
    "<path d='M62 84 l6 5 M70 78 l7 6 M78 72 l6 5' stroke='#1b1f2a' stroke-width='3' "
    "stroke-linecap='round'/>" + word("ДОГОВОР", 122, 17, fill="#ffffff"),
    "gg": "<path d='M64 8 l14 28 l31 4 l-23 21 l6 31 l-28 -15 l-28 15 l6 -31 l-23 -21 l31 -4 z' "
    "fill='#ffd23f' stroke='#c27c00' stroke-width='5' stroke-linejoin='round'/>"
    "<rect x='14' y='78' width='100' height='38' rx='10' fill='#7c5cff' stroke='#1b1f2a' "
    "stroke-width='4'/>" + word("GG", 110, 36, fill="#ffffff", spacing=2),
    "afk": "<circle cx='58' cy='70' r='42' fill='#b8a6ff' stroke='#6a50d8' stroke-width='5'/>"
    f"<path d='M38 66 q7 6 14 0 M66 66 q7 6 14 0' fill='none' stroke='{EYE}' stroke-width='5' "
    "stroke-linecap='round'/>"
    f"<ellipse cx='59' cy='88' rx='7' ry='5' fill='{EYE}'/>"
    + word("z", 40, 22, fill="#ffffff", x=98) + word("Z", 24, 30, fill="#ffffff", x=114)
    + "<rect x='26' y='94' width='76' height='28' rx='9' fill='#ffd23f' stroke='#1b1f2a' "
    "stroke-width='4'/>" + word("AFK", 117, 24, fill="#1b1f2a", stroke="#ffd23f"),
    "lag": "<rect x='12' y='12' width='104' height='104' rx='26' fill='#2b2f3d' stroke='#ff5b4a' "
    "stroke-width='5'/>"
    "<rect x='26' y='66' width='14' height='16' rx='3' fill='#ff5b4a'/>"
    "<rect x='46' y='54' width='14' height='28' rx='3' fill='#4a4f63'/>"
    "<rect x='66' y='42' width='14' height='40' rx='3' fill='#4a4f63'/>"
    "<rect x='86' y='30' width='14' height='52' rx='3' fill='#4a4f63'/>"
    "<circle cx='92' cy='26' r='12' fill='#ffd23f' stroke='#1b1f2a' stroke-width='3'/>"
    "<path d='M92 19 v8 M92 31 v1' stroke='#1b1f2a' stroke-width='4' stroke-linecap='round'/>"
    + word("ЛАГ", 110, 28, fill="#ff5b4a", stroke="#ffffff"),
    "grief": "<rect x='18' y='26' width='76' height='76' rx='6' fill='#9b6a3c' "
    "stroke='#1b1f2a' stroke-width='5'/>"
    "<path d='M18 50 h76 M18 76 h76 M44 26 v24 M70 50 v26 M44 76 v26' stroke='#6e4622' "
    "stroke-width='4'/>"
    "<path d='M56 26 l-6 22 l14 8 l-10 18 l8 10 l-6 18' fill='none' stroke='#1b1f2a' "
    "stroke-width='4' stroke-linejoin='round'/>"
    "<path d='M92 6 l30 30' stroke='#7a5230' stroke-width='8' stroke-linecap='round'/>"
    "<path d='M76 16 q22 -14 44 8 q-18 -8 -30 4 z' fill='#b8c4d4' stroke='#1b1f2a' "
    "stroke-width='4' stroke-linejoin='round'/>" + word("ГРИФ", 124, 24, fill="#ff5b4a"),
    "trade": "<circle cx='64' cy='64' r='50' fill='#3fbf7f' stroke='#1d7a4d' stroke-width='5'/>"
    "<path d='M30 50 q34 -34 68 0' fill='none' stroke='#ffffff' stroke-width='8' "
    "stroke-linecap='round'/><path d='M98 50 l2 -16 l-16 4 z' fill='#ffffff' stroke='#ffffff' "
    "stroke-width='4' stroke-linejoin='round'/>"
    "<path d='M98 78 q-34 34 -68 0' fill='none' stroke='#ffe066' stroke-width='8' "
    "stroke-linecap='round'/><path d='M30 78 l-2 16 l16 -4 z' fill='#ffe066' stroke='#ffe066' "
    "stroke-width='4' stroke-linejoin='round'/>"
    "<path d='M64 44 l14 10 v20 l-14 10 l-14 -10 v-20 z' fill='#2ee59d' stroke='#1b1f2a' "
    "stroke-width='4' stroke-linejoin='round'/><path d='M64 44 v40 M50 54 l28 20' "
    "stroke='#1b8a5c' stroke-width='2'/>",
    "local": "<path d='M16 20 h96 q8 0 8 8 v56 q0 8 -8 8 h-54 l-22 18 v-18 h-20 q-8 0 -8 -8 "
    "v-56 q0 -8 8 -8 z' fill='#ffffff' stroke='#1b1f2a' stroke-width='5' "
    "stroke-linejoin='round'/>"
    "<path d='M64 30 q-14 0 -14 14 q0 12 14 26 q14 -14 14 -26 q0 -14 -14 -14 z' "
    "fill='#ff5b4a' stroke='#1b1f2a' stroke-width='4'/><circle cx='64' cy='44' r='5' "
    "fill='#ffffff'/>" + word("ЛОКАЛ", 88, 20, fill="#2f6bff", stroke="#ffffff"),
    "global": "<circle cx='64' cy='56' r='44' fill='#3aa0ff' stroke='#1b5fb0' stroke-width='5'/>"
    "<path d='M36 30 q10 6 8 16 q-8 8 2 16 q10 4 6 14 M74 18 q-6 10 4 16 q12 4 18 -2 "
    "M88 70 q-10 4 -8 14 q2 8 -6 12' fill='none' stroke='#5fd68a' stroke-width='9' "
    "stroke-linecap='round'/>"
    "<ellipse cx='64' cy='56' rx='18' ry='44' fill='none' stroke='#ffffff' stroke-width='2' "
    "opacity='.6'/><path d='M20 56 h88' stroke='#ffffff' stroke-width='2' opacity='.6'/>"
    + word("ГЛОБАЛ", 120, 20, fill="#ffffff"),
    "creeper": "<rect x='16' y='16' width='96' height='96' rx='10' fill='#5cc94a' "
    "stroke='#1b1f2a' stroke-width='5'/>"
    "<path d='M28 30 h12 v12 h-12z M88 36 h10 v10 h-10z M30 86 h10 v10 h-10z M80 96 h12 v8 "
    "h-12z' fill='#48a83a'/>"
    "<rect x='32' y='42' width='22' height='22' fill='#1b2a18'/>"
    "<rect x='74' y='42' width='22' height='22' fill='#1b2a18'/>"
    "<path d='M54 64 h20 v10 h10 v26 h-10 v-8 h-20 v8 h-10 v-26 h10 z' fill='#1b2a18'/>",
    "diamond": "<path d='M64 112 l-50 -60 l20 -30 h60 l20 30 z' fill='#4de8f0' stroke='#1b1f2a' "
    "stroke-width='5' stroke-linejoin='round'/>"
    "<path d='M14 52 h100 M34 22 l14 30 l16 60 l16 -60 l14 -30 M48 52 l16 -30 l16 30' "
    "fill='none' stroke='#1a9aa8' stroke-width='3' stroke-linejoin='round'/>"
    "<path d='M40 30 l8 18 l-22 2 z' fill='#ffffff' opacity='.7'/>"
    "<path d='M108 10 l4 10 l10 4 l-10 4 l-4 10 l-4 -10 l-10 -4 l10 -4 z' fill='#ffffff' "
    "stroke='#1b1f2a' stroke-width='2'/>" + word("!", 104, 34, fill="#ffe066", x=112),
    "tnt": "<rect x='18' y='30' width='92' height='84' rx='6' fill='#e8413a' stroke='#1b1f2a' "
    "stroke-width='5'/>"
    "<path d='M40 30 v84 M64 30 v84 M88 30 v84' stroke='#b52a24' stroke-width='4'/>"
    "<rect x='18' y='56' width='92' height='32' fill='#f4f1e8' stroke='#1b1f2a' "
    "stroke-width='4'/>" + word("TNT", 82, 26, fill="#1b1f2a", stroke="#f4f1e8")
    + "<path d='M64 30 q0 -14 12 -18' fill='none' stroke='#4a4f63' stroke-width='5' "
    "stroke-linecap='round'/>"
    "<path d='M78 4 l4 8 l8 -2 l-4 8 l8 4 l-10 2 l0 8 l-6 -6 l-6 6 l0 -8 l-10 -2 l8 -4 l-4 -8 "
    "l8 2 z' fill='#ffd23f' stroke='#ff7a00' stroke-width='2' stroke-linejoin='round'/>",
    "ban": "<circle cx='64' cy='60' r='48' fill='#ffffff' stroke='#e8413a' stroke-width='12'/>"
    "<path d='M30 94 l68 -68' stroke='#e8413a' stroke-width='12'/>"
    "<rect x='44' y='34' width='40' height='20' rx='4' fill='#7a5230' stroke='#1b1f2a' "
    "stroke-width='4' transform='rotate(-30 64 44)'/>"
    "<path d='M70 56 l20 34' stroke='#7a5230' stroke-width='8' stroke-linecap='round'/>"
    "<rect x='22' y='96' width='84' height='28' rx='9' fill='#e8413a' stroke='#1b1f2a' "
    "stroke-width='4'/>" + word("БАН", 119, 24, fill="#ffffff"),
}

SVG = """<svg xmlns='http://www.w3.org/2000/svg' width='128' height='128' viewBox='0 0 128 128'>
<defs>
  <filter id='edge' x='-20%' y='-20%' width='140%' height='140%'>
    <feMorphology in='SourceAlpha' operator='dilate' radius='4' result='grown'/>
    <feFlood flood-color='#ffffff'/>
    <feComposite in2='grown' operator='in' result='white'/>
    <feGaussianBlur in='grown' stdDeviation='2.5' result='blur'/>
    <feOffset in='blur' dy='3' result='shadow'/>
    <feFlood flood-color='#000000' flood-opacity='.45'/>
    <feComposite in2='shadow' operator='in' result='dark'/>
    <feMerge><feMergeNode in='dark'/><feMergeNode in='white'/>
      <feMergeNode in='SourceGraphic'/></feMerge>
  </filter>
  <filter id='faded'>
    <feColorMatrix type='saturate' values='0.45'/>
    <feComponentTransfer><feFuncR type='linear' slope='.9' intercept='.06'/>
      <feFuncG type='linear' slope='.9' intercept='.05'/>
      <feFuncB type='linear' slope='.85' intercept='.04'/></feComponentTransfer>
  </filter>
</defs>
<g transform='translate(64 64) scale(.9) translate(-64 -64)'>
  <g filter='{filter}'><g filter='url(#edge)'>{drawing}</g></g>
</g>
</svg>
"""


def render(svg, png):
    with tempfile.NamedTemporaryFile("w", suffix=".svg", encoding="utf-8") as src:
        src.write(svg)
        src.flush()
        subprocess.run(["rsvg-convert", "-w", "128", "-h", "128", "-o", str(png), src.name],
                       check=True)


def main():
    for sticker, drawing in DRAWINGS.items():
        render(SVG.format(filter="none", drawing=drawing), OUT / f"vn-sticker-{sticker}.png")
        if sticker in LEGACY:
            render(SVG.format(filter="url(#faded)", drawing=drawing),
                   OUT / "legacy" / f"vn-sticker-{sticker}.png")


if __name__ == "__main__":
    main()
