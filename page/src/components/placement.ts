// Pure placement of floating elements (tooltips, popovers) beside a reference box.

export type Side = 'top' | 'bottom' | 'left' | 'right'

export interface Box {
  left: number
  top: number
  right: number
  bottom: number
}

export interface Size {
  width: number
  height: number
}

export const opposite: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' }

export function fitsOn(side: Side, reference: Box, size: Size, area: Box, gap: number): boolean {
  switch (side) {
    case 'top':
      return reference.top - gap - size.height >= area.top
    case 'bottom':
      return reference.bottom + gap + size.height <= area.bottom
    case 'left':
      return reference.left - gap - size.width >= area.left
    case 'right':
      return reference.right + gap + size.width <= area.right
  }
}

/** The preferred side when it fits, else the opposite one when that fits, else the preferred side. */
export function chooseSide(preferred: Side, reference: Box, size: Size, area: Box, gap: number): Side {
  if (fitsOn(preferred, reference, size, area, gap)) return preferred
  const other = opposite[preferred]
  return fitsOn(other, reference, size, area, gap) ? other : preferred
}

/** Top-left corner of the floating box on a side: centred on the reference, `gap` beyond its edge. */
export function besideReference(side: Side, reference: Box, size: Size, gap: number): { left: number; top: number } {
  const centreX = (reference.left + reference.right) / 2
  const centreY = (reference.top + reference.bottom) / 2
  switch (side) {
    case 'top':
      return { left: centreX - size.width / 2, top: reference.top - gap - size.height }
    case 'bottom':
      return { left: centreX - size.width / 2, top: reference.bottom + gap }
    case 'left':
      return { left: reference.left - gap - size.width, top: centreY - size.height / 2 }
    case 'right':
      return { left: reference.right + gap, top: centreY - size.height / 2 }
  }
}

export interface Placement {
  side: Side
  left: number
  top: number
}

export const TOOLTIP_GAP = 6
export const TOOLTIP_EDGE_MARGIN = 8

/** Above or below its reference, a box keeps its left edge inside the area, 8 px from its sides, or centres in it. */
function placeInside(preferred: Side, reference: Box, size: Size, area: Box, gap: number): Placement {
  const side = chooseSide(preferred, reference, size, area, gap)
  const position = besideReference(side, reference, size, gap)
  let left = position.left
  const top = position.top
  if (side === 'top' || side === 'bottom') {
    const min = area.left + TOOLTIP_EDGE_MARGIN
    const max = area.right - TOOLTIP_EDGE_MARGIN - size.width
    left = min <= max ? Math.min(Math.max(left, min), max) : area.left + (area.right - area.left - size.width) / 2
  }
  return { side, left, top }
}

export function placeTooltip(preferred: Side, reference: Box, size: Size, area: Box): Placement {
  return placeInside(preferred, reference, size, area, TOOLTIP_GAP)
}

export const POPOVER_GAP = 6

/** Like a tooltip: a confirmation centred on a button near a panel's edge would lose its title to the clip. */
export function placePopover(preferred: Side, anchor: Box, size: Size, boundary: Box): Placement {
  return placeInside(preferred, anchor, size, boundary, POPOVER_GAP)
}

export function intersect(a: Box, b: Box): Box {
  return {
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  }
}

export function isEmpty(box: Box): boolean {
  return box.right <= box.left || box.bottom <= box.top
}

/** The intersection of the clipping boxes (nearest first), or the nearest one when they do not meet. */
export function visibleAreaOf(boxes: readonly Box[]): Box {
  if (boxes.length === 0) throw new Error('visibleAreaOf needs at least one box')
  const area = boxes.reduce(intersect)
  return isEmpty(area) ? boxes[0]! : area
}
