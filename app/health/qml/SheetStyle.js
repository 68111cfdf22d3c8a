// The server sheets' colours and text sizes. Accent is the palette's highlight and
// secondary its dimmed text; green, orange, red and blue are fixed.
.pragma library

var green = "#34a853"
var orange = "#f28c28"
var red = "#d93025"
var blue = "#1a73e8"

// A colour by its name in the sheets' rows ("accent", "secondary", "green", …); the text
// colour for any other name.
function color(name, palette) {
    switch (name) {
    case "accent": return palette.highlight
    case "secondary": return palette.placeholderText
    case "green": return green
    case "orange": return orange
    case "red": return red
    case "blue": return blue
    }
    return palette.text
}

// Text sizes relative to the body font's point size.
function headline(body) { return body * 1.1 }
function callout(body) { return body * 12 / 13 }
function subheadline(body) { return body * 0.92 }
function footnote(body) { return body * 0.85 }
function caption(body) { return body * 0.77 }
// The symbol sizes, in pixels: a status row's icon (title 3) and the summary's shield.
var title3Symbol = 20
var summarySymbol = 34

// The smaller text styles of the git changes sheet and its diffs, relative to the body size.
function callout(body) { return body * 12 / 13 }
function caption(body) { return body * 10 / 13 }
function caption2(body) { return body * 10 / 13 }
// The monospaced family of paths and diff lines.
var monospace = "monospace"
