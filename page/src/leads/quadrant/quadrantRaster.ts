// Rasterises the quadrant's dots in script: each dot stamps a precomputed anti-aliased disc into the
// coverage of its style, so a dot costs a few dozen array writes. The canvas's own arcs cost the
// engine about 15 µs each, which a workspace of a hundred thousand companies turns into seconds.

/** Positions are rounded to a quarter of a pixel: a disc for each radius and quarter offset. */
const STEPS = 4
/** Samples per pixel side when a disc's coverage is worked out. */
const SAMPLES = 4

/** Pixels that hold a layer's discs: columns `left` to `right` and rows `top` to `bottom`, ends excluded. */
export interface PixelBounds {
  left: number
  top: number
  right: number
  bottom: number
}

/** Where a style's discs are drawn, in pixels: one coverage value (0–255) per pixel, row by row. */
export interface CoverageLayer {
  style: string
  coverage: Uint8Array
  bounds: PixelBounds
}

interface Stamp {
  size: number
  /** Pixel offset of the stamp's top left from the pixel holding the disc's centre. */
  origin: number
  coverage: Uint8Array
  /** Per row, the first column with coverage and the one after the last (equal when none). */
  spans: Int32Array
}

/** The coverage of a disc of `radius` pixels centred `fx`, `fy` quarters of a pixel right of and below its pixel's corner. */
function stampOf(radius: number, fx: number, fy: number): Stamp {
  const origin = -Math.ceil(radius) - 1
  const size = 2 * Math.ceil(radius) + 3
  const coverage = new Uint8Array(size * size)
  const spans = new Int32Array(size * 2)
  const cx = -origin + fx / STEPS
  const cy = -origin + fy / STEPS
  const r2 = radius * radius
  for (let y = 0; y < size; y += 1) {
    let first = size
    let end = 0
    for (let x = 0; x < size; x += 1) {
      let inside = 0
      for (let sy = 0; sy < SAMPLES; sy += 1) {
        const dy = y + (sy + 0.5) / SAMPLES - cy
        for (let sx = 0; sx < SAMPLES; sx += 1) {
          const dx = x + (sx + 0.5) / SAMPLES - cx
          if (dx * dx + dy * dy <= r2) inside += 1
        }
      }
      const value = Math.round((inside * 255) / (SAMPLES * SAMPLES))
      coverage[y * size + x] = value
      if (value > 0) {
        first = Math.min(first, x)
        end = x + 1
      }
    }
    spans[2 * y] = Math.min(first, end)
    spans[2 * y + 1] = end
  }
  return { size, origin, coverage, spans }
}

/**
 * Discs stamped into a `width` × `height` pixel layer per style, in the order the styles first come.
 * Overlapping discs of one style merge: a pixel keeps its highest coverage.
 */
export function createDiscRaster(width: number, height: number) {
  const layers = new Map<string, CoverageLayer>()
  // Per radius, one stamp per quarter offset in x and y.
  const stamps = new Map<number, (Stamp | undefined)[]>()

  function stampFor(radius: number, fx: number, fy: number): Stamp {
    let row = stamps.get(radius)
    if (!row) {
      row = []
      stamps.set(radius, row)
    }
    return (row[fy * STEPS + fx] ??= stampOf(radius, fx, fy))
  }

  function layerOf(style: string): CoverageLayer {
    let layer = layers.get(style)
    if (!layer) {
      layer = {
        style,
        coverage: new Uint8Array(width * height),
        bounds: { left: width, top: height, right: 0, bottom: 0 },
      }
      layers.set(style, layer)
    }
    return layer
  }

  /** A disc of `radius` pixels centred at (`x`, `y`) pixels. */
  function add(style: string, x: number, y: number, radius: number): void {
    const { coverage, bounds } = layerOf(style)
    const quarterX = Math.round(x * STEPS)
    const quarterY = Math.round(y * STEPS)
    const column = Math.floor(quarterX / STEPS)
    const row = Math.floor(quarterY / STEPS)
    const stamp = stampFor(radius, quarterX - column * STEPS, quarterY - row * STEPS)
    const { size, spans } = stamp
    const values = stamp.coverage
    const left = column + stamp.origin
    const top = row + stamp.origin
    const fromY = Math.max(0, -top)
    const toY = Math.min(size, height - top)
    for (let sy = fromY; sy < toY; sy += 1) {
      const from = Math.max(spans[2 * sy]!, -left)
      const to = Math.min(spans[2 * sy + 1]!, width - left)
      if (from >= to) continue
      const target = (top + sy) * width + left
      const source = sy * size
      for (let sx = from; sx < to; sx += 1) {
        const value = values[source + sx]!
        if (value > coverage[target + sx]!) coverage[target + sx] = value
      }
    }
    if (fromY >= toY) return
    bounds.left = Math.min(bounds.left, Math.max(0, left))
    bounds.right = Math.max(bounds.right, Math.min(width, left + size))
    bounds.top = Math.min(bounds.top, top + fromY)
    bounds.bottom = Math.max(bounds.bottom, top + toY)
  }

  return { add, layers: (): CoverageLayer[] => [...layers.values()] }
}

/**
 * Writes a layer's bounds into RGBA pixels (not premultiplied) of one colour, its coverage as the
 * alpha; the pixels are `width` wide. Pixels outside the bounds are left as they are.
 */
export function paintLayer(
  layer: CoverageLayer,
  rgb: readonly [number, number, number],
  pixels: Uint8ClampedArray,
  width: number,
) {
  const [red, green, blue] = rgb
  const { coverage, bounds } = layer
  for (let y = bounds.top; y < bounds.bottom; y += 1) {
    for (let i = y * width + bounds.left, end = y * width + bounds.right; i < end; i += 1) {
      const at = i * 4
      pixels[at] = red
      pixels[at + 1] = green
      pixels[at + 2] = blue
      pixels[at + 3] = coverage[i]!
    }
  }
}
