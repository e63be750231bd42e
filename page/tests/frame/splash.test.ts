import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

let splash: typeof import('../../src/splash')

function addSplash(): HTMLElement {
  const element = document.createElement('div')
  element.id = 'startup-splash'
  document.body.append(element)
  return element
}

beforeEach(async () => {
  vi.useFakeTimers()
  vi.resetModules()
  document.body.innerHTML = ''
  splash = await import('../../src/splash')
})

afterEach(() => {
  vi.useRealTimers()
})

describe('splash removal', () => {
  it('fades at 300 ms when the restore is slower, then deletes the element 180 ms later', async () => {
    const element = addSplash()
    const timer = splash.armSplashTimer()
    await vi.advanceTimersByTimeAsync(299)
    expect(element.classList.contains('is-done')).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(element.classList.contains('is-done')).toBe(true)
    expect(element.isConnected).toBe(true)
    await vi.advanceTimersByTimeAsync(180)
    expect(element.isConnected).toBe(false)
    timer.done()
  })

  it('goes as soon as a quick restore is done, and only once', async () => {
    const element = addSplash()
    const timer = splash.armSplashTimer()
    await vi.advanceTimersByTimeAsync(100)
    timer.done()
    expect(element.classList.contains('is-done')).toBe(true)
    await vi.advanceTimersByTimeAsync(180)
    expect(element.isConnected).toBe(false)

    const later = addSplash()
    await vi.advanceTimersByTimeAsync(1000)
    timer.done()
    splash.removeSplash()
    expect(later.classList.contains('is-done')).toBe(false)
  })

  it('leaves the splash alone once the timer is cancelled', async () => {
    const element = addSplash()
    splash.armSplashTimer().cancel()
    await vi.advanceTimersByTimeAsync(1000)
    expect(element.classList.contains('is-done')).toBe(false)
  })
})
