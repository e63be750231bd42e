import { describe, expect, it } from 'vitest'
import { placePopover, placeTooltip, visibleAreaOf, type Box, type Side } from '../../src/components/placement'

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom })
const window1000 = box(0, 0, 1000, 800)
const tip = { width: 100, height: 30 }

describe('placeTooltip', () => {
  it.each<[string, Side, Box, Box, { side: Side; left: number; top: number }]>([
    ['above when there is room', 'top', box(450, 400, 550, 420), window1000, { side: 'top', left: 450, top: 364 }],
    [
      'below a trigger at the top of a scrolling list',
      'top',
      box(450, 105, 550, 125),
      box(0, 100, 1000, 500),
      { side: 'bottom', left: 450, top: 131 },
    ],
    [
      'above when neither side has room',
      'top',
      box(450, 105, 550, 125),
      box(0, 100, 1000, 150),
      { side: 'top', left: 450, top: 69 },
    ],
    [
      'bottom preferred and fitting',
      'bottom',
      box(450, 400, 550, 420),
      window1000,
      { side: 'bottom', left: 450, top: 426 },
    ],
    [
      'bottom flips to top at the window bottom',
      'bottom',
      box(450, 770, 550, 790),
      window1000,
      { side: 'top', left: 450, top: 734 },
    ],
    ['left preferred and fitting', 'left', box(450, 400, 550, 420), window1000, { side: 'left', left: 344, top: 395 }],
    [
      'left flips right at the left edge',
      'left',
      box(10, 400, 60, 420),
      window1000,
      { side: 'right', left: 66, top: 395 },
    ],
    [
      'right flips left at the right edge',
      'right',
      box(940, 400, 990, 420),
      window1000,
      { side: 'left', left: 834, top: 395 },
    ],
    [
      'kept 8 px inside the right edge',
      'top',
      box(960, 400, 1000, 420),
      window1000,
      { side: 'top', left: 892, top: 364 },
    ],
    [
      'kept 8 px inside the left edge',
      'bottom',
      box(0, 400, 20, 420),
      window1000,
      { side: 'bottom', left: 8, top: 426 },
    ],
    [
      'centred in an area narrower than the tip',
      'top',
      box(10, 400, 40, 420),
      box(0, 0, 110, 800),
      { side: 'top', left: 5, top: 364 },
    ],
  ])('%s', (_name, preferred, reference, area, expected) => {
    expect(placeTooltip(preferred, reference, tip, area)).toEqual(expected)
  })

  it('places a wide tip near the right window edge to end 8 px before it', () => {
    const placed = placeTooltip('top', box(900, 400, 980, 420), { width: 300, height: 30 }, window1000)
    expect(placed.left + 300).toBe(992)
  })
})

describe('placePopover', () => {
  it.each<[string, Side, Box, Box, Side]>([
    ['keeps the requested side when it fits', 'bottom', box(100, 100, 200, 130), window1000, 'bottom'],
    ['flips below when the panel has no room above', 'top', box(100, 210, 200, 240), box(0, 200, 400, 800), 'bottom'],
    ['keeps the request when neither side fits', 'top', box(100, 210, 200, 240), box(0, 200, 400, 260), 'top'],
    ['flips left to right', 'left', box(5, 300, 50, 330), window1000, 'right'],
  ])('%s', (_name, preferred, anchor, boundary, side) => {
    expect(placePopover(preferred, anchor, { width: 120, height: 80 }, boundary).side).toBe(side)
  })

  it('centres the card on the anchor 6 px beyond its edge', () => {
    expect(placePopover('bottom', box(100, 100, 200, 130), { width: 120, height: 80 }, window1000)).toEqual({
      side: 'bottom',
      left: 90,
      top: 136,
    })
  })

  it('keeps a card above a button near the panel edge inside the panel, 8 px in', () => {
    const panel = box(720, 0, 1280, 800)
    expect(placePopover('top', box(730, 400, 790, 430), { width: 280, height: 120 }, panel)).toEqual({
      side: 'top',
      left: 728,
      top: 274,
    })
  })
})

describe('visibleAreaOf', () => {
  it('intersects the clipping boxes, or keeps the nearest when they do not meet', () => {
    expect(visibleAreaOf([box(100, 100, 500, 500), box(0, 200, 1000, 800)])).toEqual(box(100, 200, 500, 500))
    expect(visibleAreaOf([box(0, 0, 100, 100), box(200, 200, 300, 300)])).toEqual(box(0, 0, 100, 100))
  })
})
