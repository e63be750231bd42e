import { describe, expect, it } from 'vitest'
import { WindowLayout, type WindowRange } from '../../../src/chat/view/windowLayout'

const GAP = 16
const VIEW = 600
const OVERSCAN = 600
const ESTIMATE = 100

/**
 * A scrolling list as the browser lays it out: the drawn messages at their real heights between the
 * empty space the layout gives above and below. Drawing measures the drawn messages and moves the
 * scroll position as the layout says, as the chat view does after each render.
 */
class Screen {
  readonly layout = new WindowLayout()
  ids: string[] = []
  range: WindowRange = { start: 0, end: 0 }
  scrollTop = 0

  constructor(readonly real: Map<string, number>) {
    this.layout.setGap(GAP)
  }

  setIds(ids: string[]): void {
    this.ids = ids
    this.layout.setItems(ids.map((id) => ({ id, estimate: ESTIMATE })))
  }

  draw(): void {
    for (let pass = 0; pass < 20; pass += 1) {
      this.range = this.layout.range(this.scrollTop, this.scrollTop + VIEW, OVERSCAN)
      const drawn = this.ids.slice(this.range.start, this.range.end)
      const unchanged = drawn.every((id) => this.layout.isMeasured(id))
      this.scrollTop += this.layout.measure(
        drawn.map((id) => [id, this.real.get(id)!] as const),
        this.scrollTop,
      )
      this.scrollTop = Math.max(0, Math.min(this.scrollTop, this.scrollHeight() - VIEW))
      if (unchanged) return
    }
    throw new Error('the drawing did not settle')
  }

  scrollHeight(): number {
    const { top, bottom } = this.layout.padding(this.range)
    const drawn = this.ids.slice(this.range.start, this.range.end)
    return top + drawn.reduce((sum, id) => sum + this.real.get(id)!, 0) + GAP * (drawn.length - 1) + bottom
  }

  /** Where each drawn message sits on screen, from the real heights of those drawn before it. */
  onScreen(): Map<string, number> {
    const at = new Map<string, number>()
    let y = this.layout.padding(this.range).top - this.scrollTop
    for (const id of this.ids.slice(this.range.start, this.range.end)) {
      at.set(id, y)
      y += this.real.get(id)! + GAP
    }
    return at
  }

  /** The first message reaching into the viewport, and where it sits. */
  firstInView(): [string, number] {
    for (const [id, y] of this.onScreen()) if (y + this.real.get(id)! > 0) return [id, y]
    throw new Error('nothing drawn in view')
  }
}

// Heights that differ from the estimate, as prompts, long replies and cards do.
const realHeight = (n: number) => [48, 320, 72, 180, 640][n % 5]!
const conversation = (from: number, count: number) => Array.from({ length: count }, (_, i) => `m${from + i}`)
const heightsOf = (ids: string[]) => new Map(ids.map((id) => [id, realHeight(Number(id.slice(1)))]))

function longChat(): Screen {
  const ids = conversation(100, 1000)
  const screen = new Screen(heightsOf([...conversation(0, 100), ...ids]))
  screen.setIds(ids)
  screen.draw()
  return screen
}

/** Scrolls to the bottom as the follow loop does: jump, draw, until the bottom stays put. */
function toBottom(screen: Screen): void {
  for (let i = 0; i < 50; i += 1) {
    const before = screen.scrollTop
    screen.scrollTop = screen.scrollHeight() - VIEW
    screen.draw()
    if (screen.scrollTop === before) return
  }
  throw new Error('the bottom never settled')
}

describe('windowed message list', () => {
  // A scroll moves what the user looks at; a message above changing its height must not.
  it.each<[string, 'scroll' | 'resize', (s: Screen) => void]>([
    ['scrolling up into messages never drawn', 'scroll', (s) => (s.scrollTop -= 450)],
    ['scrolling up a whole screen', 'scroll', (s) => (s.scrollTop -= VIEW)],
    ['a message above the one in view growing', 'resize', (s) => s.real.set(s.ids[s.range.start]!, 900)],
    ['a message above the one in view shrinking', 'resize', (s) => s.real.set(s.ids[s.range.start]!, 20)],
  ])('keeps the message in view where it is: %s', (_name, kind, change) => {
    const screen = longChat()
    toBottom(screen)
    // Upwards through the conversation, a change at a time, as a user reads back.
    for (let step = 0; step < 30; step += 1) {
      screen.scrollTop -= 300
      screen.draw()
      if (kind === 'scroll') change(screen)
      const [id, y] = screen.firstInView()
      if (kind === 'resize') change(screen)
      screen.draw()
      expect(screen.onScreen().get(id)).toBeCloseTo(y, 6)
      // Only what is near the viewport is drawn, however long the conversation.
      expect(screen.range.end - screen.range.start).toBeLessThanOrEqual(40)
    }
  })

  it('reaches the newest message and the oldest, each message drawn at its real height', () => {
    const screen = longChat()
    toBottom(screen)
    expect(screen.range.end).toBe(1000)
    const [last, y] = [...screen.onScreen()].at(-1)!
    expect(y + screen.real.get(last)!).toBeCloseTo(VIEW, 6)
    screen.scrollTop = 0
    screen.draw()
    expect(screen.range.start).toBe(0)
    expect(screen.firstInView()).toEqual(['m100', 0])
  })

  it.each([
    ['at the top', 0],
    ['just below the top', 150],
  ])('keeps the view when a page of older history comes in %s', (_name, top) => {
    const screen = longChat()
    screen.scrollTop = top
    screen.draw()
    const [id, y] = screen.firstInView()
    // What the chat view does with older history: the old position plus the growth of the scroll
    // height, each frame, until the height stays the same.
    const height = screen.scrollHeight()
    screen.setIds([...conversation(80, 20), ...screen.ids])
    let last = -1
    for (let frame = 0; frame < 30 && screen.scrollHeight() !== last; frame += 1) {
      last = screen.scrollHeight()
      screen.draw()
      screen.scrollTop = top + (screen.scrollHeight() - height)
      screen.draw()
    }
    expect(screen.onScreen().get(id)).toBeCloseTo(y, 6)
    screen.scrollTop = 0
    screen.draw()
    expect(screen.firstInView()).toEqual(['m80', 0])
  })

  it.each([
    ['a message at the top of the view', 0],
    ['a message partly scrolled past', 130],
  ])('gives the place back in a list built anew, only estimates known: %s', (_name, into) => {
    const screen = longChat()
    toBottom(screen)
    screen.scrollTop = screen.layout.startOf(600) + into
    screen.draw()
    const [id, y] = screen.firstInView()
    const index = screen.layout.at(screen.scrollTop)
    expect(screen.ids[index]).toBe(id)
    const offset = screen.scrollTop - screen.layout.startOf(index)

    const again = new Screen(screen.real)
    again.setIds(screen.ids)
    again.scrollTop = again.layout.startOf(again.layout.indexOf(id)) + offset
    again.draw()
    expect(again.firstInView()[0]).toBe(id)
    expect(again.onScreen().get(id)).toBeCloseTo(y, 6)
  })

  it('forgets the heights of messages no longer listed', () => {
    const layout = new WindowLayout()
    layout.setItems([{ id: 'a', estimate: 50 }])
    layout.measure([['a', 80]], 0)
    layout.setItems([])
    layout.setItems([{ id: 'a', estimate: 50 }])
    expect(layout.total()).toBe(50)
  })
})
