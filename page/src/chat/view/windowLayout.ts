// Where each message of a long conversation sits, from the heights measured so far (an estimate for a
// message never drawn), so that only the messages near the viewport are drawn and the others are
// empty space of their height. Offsets are from the top of the list, in CSS pixels.

export interface WindowRange {
  start: number
  /** One past the last message drawn. */
  end: number
}

export class WindowLayout {
  private ids: string[] = []
  private estimates: number[] = []
  private positions = new Map<string, number>()
  private readonly heights = new Map<string, number>()
  // starts[i]: the top of message i; starts[n]: the bottom of the last one plus one gap.
  private starts: number[] = [0]
  private stale = false
  private gapPx = 0

  /** The messages in order, each with the height assumed until it is measured. */
  setItems(items: readonly { id: string; estimate: number }[]): void {
    this.ids = items.map((item) => item.id)
    this.estimates = items.map((item) => item.estimate)
    this.positions = new Map(this.ids.map((id, index) => [id, index]))
    for (const id of this.heights.keys()) if (!this.positions.has(id)) this.heights.delete(id)
    this.stale = true
  }

  setGap(gap: number): void {
    if (gap === this.gapPx) return
    this.gapPx = gap
    this.stale = true
  }

  get count(): number {
    return this.ids.length
  }

  /** The position of the message with that id, or -1. */
  indexOf(id: string): number {
    return this.positions.get(id) ?? -1
  }

  /** The message drawn at this offset (the first whose bottom lies below it); -1 without messages. */
  at(offset: number): number {
    const starts = this.offsets()
    return Math.min(
      this.firstWhere((i) => starts[i + 1]! - this.gapPx > offset),
      this.ids.length - 1,
    )
  }

  isMeasured(id: string): boolean {
    return this.heights.has(id)
  }

  heightAt(index: number): number {
    return this.heights.get(this.ids[index]!) ?? this.estimates[index]!
  }

  startOf(index: number): number {
    return this.offsets()[index]!
  }

  /** The height of the whole list. */
  total(): number {
    const starts = this.offsets()
    return this.ids.length === 0 ? 0 : starts[this.ids.length]! - this.gapPx
  }

  /** Empty space above the first message drawn and below the last. */
  padding(range: WindowRange): { top: number; bottom: number } {
    const starts = this.offsets()
    return { top: starts[range.start]!, bottom: starts[this.ids.length]! - starts[range.end]! }
  }

  /** The messages with any part between `top - overscan` and `bottom + overscan`. */
  range(top: number, bottom: number, overscan: number): WindowRange {
    const count = this.ids.length
    if (count === 0) return { start: 0, end: 0 }
    const starts = this.offsets()
    // The first message whose bottom is below the upper edge, and the first one starting below the lower edge.
    const start = this.at(top - overscan)
    const end = Math.max(
      this.firstWhere((i) => starts[i]! >= bottom + overscan),
      start + 1,
    )
    return { start, end }
  }

  /**
   * Takes measured heights; answers how far the content under the viewport's top moved, which is how
   * far the scroll position must follow to keep it in place: only messages wholly above the first one
   * in view move it.
   */
  measure(entries: readonly (readonly [id: string, height: number])[], viewTop: number): number {
    const starts = this.offsets()
    const anchor = this.firstWhere((i) => starts[i + 1]! - this.gapPx > viewTop)
    let moved = 0
    for (const [id, height] of entries) {
      const index = this.positions.get(id)
      if (index === undefined || height <= 0) continue
      const before = this.heightAt(index)
      this.heights.set(id, height)
      if (height === before) continue
      this.stale = true
      if (index < anchor) moved += height - before
    }
    return moved
  }

  private offsets(): number[] {
    if (!this.stale) return this.starts
    const starts = new Array<number>(this.ids.length + 1)
    starts[0] = 0
    for (let i = 0; i < this.ids.length; i += 1) starts[i + 1] = starts[i]! + this.heightAt(i) + this.gapPx
    this.starts = starts
    this.stale = false
    return starts
  }

  /** The first index in [0, count] where the (monotone) test holds. */
  private firstWhere(test: (index: number) => boolean): number {
    let low = 0
    let high = this.ids.length
    while (low < high) {
      const middle = (low + high) >> 1
      if (test(middle)) high = middle
      else low = middle + 1
    }
    return low
  }
}
