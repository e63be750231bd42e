// Draws the quadrant's dots and overlap badges on a canvas laid over the chart. Thousands of dots
// as SVG shapes cost the window seconds to paint; rasterised in script and put on the canvas once
// per style, they cost milliseconds. Positions are the chart's own units, as in the SVG.
import { HOLLOW_RADIUS, SOLID_RADIUS, dotStyle, type QuadrantLayout } from './quadrantLayout'
import { createDiscRaster, paintLayer } from './quadrantRaster'

export type DotPalette = Record<string, string>

/** The design tokens each style is drawn with. */
export const DOT_TOKENS: Record<string, string> = {
  'region-priority': '--success',
  'region-caution': '--warn',
  'region-observe': '--info',
  'region-defer': '--danger',
  'unscored-solid': '--brand',
  hollow: '--muted-2',
  badge: '--fg',
  'badge-text': '--surface',
}

/** Styles drawn see-through; the others are opaque. */
const STYLE_ALPHA: Record<string, number> = { hollow: 0.75, badge: 0.85 }
const FALLBACK = '#888'
/** A badge's radius and its count's size, in pixels on screen whatever the chart's scale. */
const BADGE_RADIUS = 7
const BADGE_FONT = 9

export function paletteOf(element: Element): DotPalette {
  const style = getComputedStyle(element)
  return Object.fromEntries(
    Object.entries(DOT_TOKENS).map(([key, token]) => [key, style.getPropertyValue(token).trim() || FALLBACK]),
  )
}

type Painter = Pick<
  CanvasRenderingContext2D,
  | 'canvas'
  | 'setTransform'
  | 'clearRect'
  | 'drawImage'
  | 'fillText'
  | 'fillStyle'
  | 'globalAlpha'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
>

/** Where each layer is put before it is drawn: a canvas of the same size with its context. */
export interface Scratch {
  canvas: CanvasImageSource
  context: Pick<CanvasRenderingContext2D, 'createImageData' | 'putImageData'>
}

function scratchCanvas(width: number, height: number): Scratch {
  const canvas = document.createElement('canvas')
  canvas.width = width
  canvas.height = height
  return { canvas, context: canvas.getContext('2d')! }
}

/** Red, green and blue of a CSS colour, as the canvas reads it (it writes them back as #rrggbb or rgb()). */
export function rgbOf(ctx: Pick<CanvasRenderingContext2D, 'fillStyle'>, colour: string): [number, number, number] {
  ctx.fillStyle = FALLBACK
  ctx.fillStyle = colour
  const text = String(ctx.fillStyle)
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text)
  if (hex) return [parseInt(hex[1]!, 16), parseInt(hex[2]!, 16), parseInt(hex[3]!, 16)]
  const rgb = /^rgba?\(\s*(\d+),\s*(\d+),\s*(\d+)/.exec(text)
  if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])]
  return [136, 136, 136]
}

/**
 * Clears the canvas and draws every dot, one layer per style in the order the styles first come,
 * then the badges on top. `scale` is the chart's, `ratio` the screen's pixels per CSS pixel.
 */
export function drawQuadrant(
  ctx: Painter,
  layout: QuadrantLayout,
  palette: DotPalette,
  scale: number,
  ratio: number,
  scratch: (width: number, height: number) => Scratch = scratchCanvas,
) {
  const { width, height } = ctx.canvas
  const unit = scale * ratio
  const raster = createDiscRaster(width, height)
  for (const dot of layout.dots) {
    raster.add(dotStyle(dot), dot.x * unit, dot.y * unit, (dot.solid ? SOLID_RADIUS : HOLLOW_RADIUS) * unit)
  }
  for (const badge of layout.badges) raster.add('badge', badge.x * unit, badge.y * unit, BADGE_RADIUS * ratio)

  ctx.setTransform(1, 0, 0, 1, 0, 0)
  ctx.clearRect(0, 0, width, height)
  const layers = raster.layers().filter(({ bounds }) => bounds.left < bounds.right && bounds.top < bounds.bottom)
  if (layers.length > 0) {
    const { canvas, context } = scratch(width, height)
    const image = context.createImageData(width, height)
    for (const layer of layers) {
      const { left, top, right, bottom } = layer.bounds
      paintLayer(layer, rgbOf(ctx, palette[layer.style] ?? FALLBACK), image.data, width)
      context.putImageData(image, 0, 0, left, top, right - left, bottom - top)
      ctx.globalAlpha = STYLE_ALPHA[layer.style] ?? 1
      ctx.drawImage(canvas, left, top, right - left, bottom - top, left, top, right - left, bottom - top)
    }
    ctx.globalAlpha = 1
  }
  ctx.setTransform(unit, 0, 0, unit, 0, 0)
  ctx.fillStyle = palette['badge-text'] ?? '#fff'
  ctx.font = `700 ${BADGE_FONT / scale}px sans-serif`
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  for (const badge of layout.badges) ctx.fillText(String(badge.count), badge.x, badge.y)
}
