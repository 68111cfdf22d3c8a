// Readable colours from a look's palette: WCAG contrast ratios, and colours moved only as
// far as needed to keep text at 4.5:1 on its ground (the same rule as the chat's looks).
.pragma library

var textContrast = 4.5
// What the colours are moved to: a little above, so that 8-bit channels keep 4.5:1.
var aimedContrast = 4.55

function channel(v) { return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4) }
function luminance(c) { return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b) }
function ratio(a, b) {
    const x = luminance(a), y = luminance(b)
    return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
}
// From a toward b by t, opaque.
function mix(a, b, t) {
    return Qt.rgba(a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, 1)
}
// A colour laid over an opaque ground.
function over(top, ground) { return mix(ground, top, top.a) }

// The least t from `from` up at which mix(a, b, t) reads at 4.5:1 on `ground`.
function leastReaching(a, b, ground, from) {
    if (ratio(mix(a, b, from), ground) >= aimedContrast) return from
    if (ratio(b, ground) < aimedContrast) return 1
    let lo = from, hi = 1
    for (let i = 0; i < 24; ++i) {
        const mid = (lo + hi) / 2
        if (ratio(mix(a, b, mid), ground) >= aimedContrast) hi = mid
        else lo = mid
    }
    return hi
}

// `colour` as text on `ground`: moved toward `text` until it reads.
function readableOn(colour, ground, text) {
    const g = over(ground, Qt.rgba(0, 0, 0, 1))
    const own = over(colour, g)
    return mix(own, text, leastReaching(own, text, g, 0))
}

// A selected row's ground: the highlight, darkened or lightened away from the highlighted
// text until that text reads on it.
function readableHighlight(highlight, highlightedText) {
    const g = over(highlight, Qt.rgba(1, 1, 1, 1))
    if (ratio(highlightedText, g) >= aimedContrast) return g
    const end = luminance(highlightedText) > 0.5 ? Qt.rgba(0, 0, 0, 1) : Qt.rgba(1, 1, 1, 1)
    let lo = 0, hi = 1
    for (let i = 0; i < 24; ++i) {
        const mid = (lo + hi) / 2
        if (ratio(highlightedText, mix(g, end, mid)) >= aimedContrast) hi = mid
        else lo = mid
    }
    return mix(g, end, hi)
}
