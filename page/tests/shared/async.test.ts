import { describe, expect, it } from 'vitest'
import { singleFlight } from '../../src/shared/async/singleFlight'
import { serialQueue } from '../../src/shared/async/serialQueue'
import { generationCounter } from '../../src/shared/async/generation'

function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

describe('singleFlight', () => {
  it('lets a second caller join the running call and starts anew after it settles', async () => {
    let runs = 0
    let gate = deferred<number>()
    const load = singleFlight(() => {
      runs += 1
      return gate.promise
    })
    const a = load()
    const b = load()
    expect(a).toBe(b)
    expect(load.inFlight).toBe(true)
    gate.resolve(7)
    expect(await b).toBe(7)
    expect(load.inFlight).toBe(false)
    gate = deferred<number>()
    const c = load()
    gate.reject(new Error('down'))
    await expect(c).rejects.toThrow('down')
    expect(runs).toBe(2)
    gate = deferred<number>()
    const d = load()
    gate.resolve(8)
    expect(await d).toBe(8)
  })
})

describe('serialQueue', () => {
  it('runs tasks in call order, one at a time, past failures', async () => {
    const enqueue = serialQueue()
    const order: string[] = []
    const first = deferred<void>()
    const a = enqueue(async () => {
      order.push('a:start')
      await first.promise
      order.push('a:end')
    })
    const b = enqueue(async () => {
      order.push('b')
      throw new Error('b failed')
    })
    const c = enqueue(() => {
      order.push('c')
      return 'c'
    })
    await Promise.resolve()
    expect(order).toEqual(['a:start'])
    first.resolve()
    await a
    await expect(b).rejects.toThrow('b failed')
    expect(await c).toBe('c')
    expect(order).toEqual(['a:start', 'a:end', 'b', 'c'])
  })
})

describe('generationCounter', () => {
  it('lets only the newest load apply its answer', () => {
    const generation = generationCounter()
    const first = generation.next()
    const second = generation.next()
    expect(generation.isCurrent(first)).toBe(false)
    expect(generation.isCurrent(second)).toBe(true)
    generation.invalidate()
    expect(generation.isCurrent(second)).toBe(false)
  })
})
