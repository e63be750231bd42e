import { describe, expect, it } from 'vitest'
import { drawQuadrant, type Scratch } from '../../../src/leads/quadrant/quadrantCanvas'
import { layoutQuadrant, xOf, yOf, type QuadrantCompany } from '../../../src/leads/quadrant/quadrantLayout'
import { createDiscRaster } from '../../../src/leads/quadrant/quadrantRaster'

const WIDTH = 40
const HEIGHT = 30

/** One layer's coverage as rows of numbers, for a look at a few pixels. */
function rasterOf(discs: [style: string, x: number, y: number, radius: number][]) {
  const raster = createDiscRaster(WIDTH, HEIGHT)
  for (const [style, x, y, radius] of discs) raster.add(style, x, y, radius)
  const layers = raster.layers()
  const at = (style: string, x: number, y: number) => layers.find((l) => l.style === style)!.coverage[y * WIDTH + x]!
  return { layers, at }
}

describe('the dot raster', () => {
  it('covers a disc’s inside fully, its rim in part and evenly, and nothing beyond it', () => {
    const { at } = rasterOf([['dot', 20.5, 15.5, 5]])
    expect(at('dot', 20, 15)).toBe(255)
    expect(at('dot', 17, 13)).toBe(255)
    // Pixel centres 5 away on each side lie on the rim.
    const rim = [at('dot', 15, 15), at('dot', 25, 15), at('dot', 20, 10), at('dot', 20, 20)]
    expect(new Set(rim).size).toBe(1)
    expect(rim[0]).toBeGreaterThan(0)
    expect(rim[0]).toBeLessThan(255)
    expect([at('dot', 14, 15), at('dot', 27, 15), at('dot', 20, 8), at('dot', 24, 19)]).toEqual([0, 0, 0, 0])
  })

  it('merges the discs of one style, keeping each pixel’s highest coverage rather than adding them up', () => {
    const one = rasterOf([['dot', 20.5, 15.5, 5]])
    const twice = rasterOf([
      ['dot', 20.5, 15.5, 5],
      ['dot', 20.5, 15.5, 5],
    ])
    expect(twice.layers[0]!.coverage).toEqual(one.layers[0]!.coverage)
    const apart = rasterOf([
      ['dot', 20.5, 15.5, 5],
      ['dot', 24.5, 15.5, 5],
    ])
    expect(apart.at('dot', 25, 15)).toBe(255)
  })

  it('clips a disc at the edges without spilling into the rows beside it', () => {
    const { layers, at } = rasterOf([['dot', 1.5, 1.5, 5]])
    expect(at('dot', 0, 0)).toBe(255)
    // The ends of the same rows on the far side stay empty.
    for (let y = 0; y < 8; y += 1) expect(at('dot', WIDTH - 1, y)).toBe(0)
    expect(layers[0]!.bounds).toMatchObject({ left: 0, top: 0 })
  })

  it('keeps one layer per style, in the order the styles first come, with the pixels each touched', () => {
    const { layers } = rasterOf([
      ['hollow', 30.5, 20.5, 3],
      ['region-priority', 10.5, 10.5, 5],
      ['hollow', 5.5, 5.5, 3],
    ])
    expect(layers.map((l) => l.style)).toEqual(['hollow', 'region-priority'])
    const [hollow, priority] = layers.map((l) => l.bounds)
    expect(hollow!.left).toBeLessThanOrEqual(2)
    expect(hollow!.right).toBeGreaterThanOrEqual(34)
    expect(priority!.left).toBeGreaterThanOrEqual(4)
    expect(priority!.right).toBeLessThanOrEqual(17)
  })
})

describe('drawing the dots', () => {
  const company = (id: string, score: number, safety: number | null): QuadrantCompany => ({
    company_id: id,
    name: id,
    composite_score: score,
    profiling: safety === null ? null : { overall_score: safety, risk_tier: null },
  })

  it('puts each style’s dots in its own colour and opacity, in order, and writes the badges’ counts on top', () => {
    const layout = layoutQuadrant([company('a', 90, 90), company('a2', 90.2, 90.1), company('b', 30, null)], {
      x: 60,
      y: 60,
    })
    const calls: string[] = []
    const centres: string[] = []
    const ctx = {
      canvas: { width: 720, height: 508 },
      fillStyle: '',
      globalAlpha: 1,
      font: '',
      textAlign: 'left',
      textBaseline: 'alphabetic',
      setTransform: (a: number) => calls.push(`transform ${a}`),
      clearRect: () => calls.push('clear'),
      drawImage: (_source: unknown, x: number, y: number) => calls.push(`draw at ${x},${y} alpha ${ctx.globalAlpha}`),
      fillText: (text: string) => calls.push(`text ${text}`),
    }
    const scratch = (width: number, height: number): Scratch => ({
      canvas: {} as CanvasImageSource,
      context: {
        createImageData: () => ({ data: new Uint8ClampedArray(width * height * 4), width, height }) as ImageData,
        putImageData: (image: ImageData, ...at: number[]) => {
          // What the layer puts where each dot's centre is (only its own rectangle is put).
          const [, , left = 0, top = 0, w = width, h = height] = at
          for (const dot of layout.dots) {
            const [x, y] = [Math.floor(dot.x), Math.floor(dot.y)]
            const inside = x >= left && x < left + w && y >= top && y < top + h
            const pixel = (y * width + x) * 4
            centres.push(`${dot.id} ${inside ? [...image.data.slice(pixel, pixel + 4)].join(',') : 'outside'}`)
          }
        },
      },
    })
    const palette = { 'region-priority': '#00ff00', hollow: '#808080', badge: '#000000', 'badge-text': '#ffffff' }
    drawQuadrant(ctx as never, layout, palette, 1, 1, scratch)
    const [a, , b] = layout.dots
    expect([a!.x, a!.y, b!.y]).toEqual([xOf(90), yOf(90), b!.y])
    expect(calls.filter((c) => !c.startsWith('draw'))).toEqual(['transform 1', 'clear', 'transform 1', 'text 2'])
    expect(calls.filter((c) => c.startsWith('draw')).map((c) => c.replace(/at [\d,]+ /, ''))).toEqual([
      'draw alpha 1',
      'draw alpha 0.75',
      'draw alpha 0.85',
    ])
    // The first layer holds the checked dots in green, the second the unchecked one in grey.
    expect(centres.slice(0, 3)).toEqual(['a 0,255,0,255', 'a2 0,255,0,255', 'b outside'])
    expect(centres.slice(3, 6)).toEqual(['a outside', 'a2 outside', 'b 128,128,128,255'])
  })
})
