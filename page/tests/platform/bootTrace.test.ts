import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

let trace: typeof import('../../src/platform/bootTrace')

beforeEach(async () => {
  vi.resetModules()
  trace = await import('../../src/platform/bootTrace')
})

afterEach(() => vi.unstubAllGlobals())

describe('boot trace', () => {
  it('writes the boot steps once, at the first screen with content, then records nothing more', async () => {
    const info = vi.spyOn(console, 'info').mockImplementation(() => undefined)
    const handed = vi.fn(() => Promise.resolve(null))
    vi.stubGlobal('window', { __QUON__: { trace: handed } })
    trace.bootMark('script')
    const answered = trace.traceBootStep('load_config', Promise.resolve(1))
    const refused = trace.traceBootStep('load_onboard_pairing', Promise.reject(new Error('no')))
    await expect(answered).resolves.toBe(1)
    await expect(refused).rejects.toThrow('no')
    trace.bootDone('guide')
    trace.bootMark('late')
    trace.bootDone('login:idle')

    expect(info).toHaveBeenCalledOnce()
    const line = info.mock.calls[0]![0] as string
    expect(line).toMatch(/^\[QUON_PERF\] page first_content=guide wall_ms=\d+ origin_wall_ms=\d+ modules=/)
    const labels = line.split(' ').map((mark) => mark.replace(/=[^=]*$/, ''))
    expect(labels).toEqual(
      expect.arrayContaining([
        'script',
        'load_config>',
        '<load_config',
        'load_onboard_pairing>',
        '<load_onboard_pairing!',
        'first_content:guide',
      ]),
    )
    expect(line).not.toContain('late')
    // The program prints the page's line from the bridge, never from the page's console.
    expect(handed.mock.calls).toEqual([[line]])
  })
})
