// Draws the quadrant's dots and overlap badges on a canvas laid over the chart. Thousands of dots
// as SVG shapes cost the window seconds to paint; on a canvas they cost milliseconds. The canvas
// draws in the chart's own units, so the geometry is the SVG's.
import {
  HOLLOW_RADIUS,
  SOLID_RADIUS,
  VIEW_HEIGHT,
  VIEW_WIDTH,
  dotStyle,
  type Dot,
  type QuadrantLayout,
} from './quadrantLayout'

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

export function paletteOf(element: Element): DotPalette {
  const style = getComputedStyle(element)
  return Object.fromEntries(
    Object.entries(DOT_TOKENS).map(([key, token]) => [key, style.getPropertyValue(token).trim() || '#888']),
  )
}

type Painter = Pick<
  CanvasRenderingContext2D,
  | 'setTransform'
  | 'clearRect'
  | 'beginPath'
  | 'moveTo'
  | 'arc'
  | 'fill'
  | 'fillText'
  | 'fillStyle'
  | 'globalAlpha'
  | 'font'
  | 'textAlign'
  | 'textBaseline'
>

/** Clears and draws every dot (one filled path per style) and then the badges on top. */
export function drawQuadrant(ctx: Painter, layout: QuadrantLayout, palette: DotPalette, scale: number, ratio: number) {
  ctx.setTransform(scale * ratio, 0, 0, scale * ratio, 0, 0)
  ctx.clearRect(0, 0, VIEW_WIDTH, VIEW_HEIGHT)
  const byStyle = new Map<string, Dot[]>()
  for (const dot of layout.dots) {
    const style = dotStyle(dot)
    const list = byStyle.get(style)
    if (list) list.push(dot)
    else byStyle.set(style, [dot])
  }
  for (const [style, dots] of byStyle) {
    ctx.beginPath()
    for (const dot of dots) {
      const r = dot.solid ? SOLID_RADIUS : HOLLOW_RADIUS
      ctx.moveTo(dot.x + r, dot.y)
      ctx.arc(dot.x, dot.y, r, 0, 2 * Math.PI)
    }
    ctx.fillStyle = palette[style] ?? '#888'
    ctx.globalAlpha = style === 'hollow' ? 0.75 : 1
    ctx.fill()
  }
  // Badges keep their size on screen whatever the scale.
  const radius = 7 / scale
  ctx.globalAlpha = 0.85
  ctx.beginPath()
  for (const badge of layout.badges) {
    ctx.moveTo(badge.x + radius, badge.y)
    ctx.arc(badge.x, badge.y, radius, 0, 2 * Math.PI)
  }
  ctx.fillStyle = palette.badge ?? '#000'
  ctx.fill()
  ctx.globalAlpha = 1
  ctx.fillStyle = palette['badge-text'] ?? '#fff'
  ctx.font = `700 ${9 / scale}px sans-serif`
  ctx.textAlign = 'center'
  ctx.textBaseline = 'middle'
  for (const badge of layout.badges) ctx.fillText(String(badge.count), badge.x, badge.y)
}
