import { afterEach, describe, expect, it, vi } from 'vitest'
import { invoke, listen, openChannel, BridgeUnavailableError } from '../../src/platform/bridge'
import { installFakeBridge, removeFakeBridge } from '../fakeBridge'

afterEach(removeFakeBridge)

describe('bridge', () => {
  it('rejects every call when the native bridge is missing', async () => {
    await expect(invoke('load_config')).rejects.toBeInstanceOf(BridgeUnavailableError)
    await expect(listen('revision-signal', () => undefined)).rejects.toBeInstanceOf(BridgeUnavailableError)
  })

  it('subscribes with a callback on every window and delivers payloads', async () => {
    const fake = installFakeBridge()
    const seen: unknown[] = []
    const unlisten = await listen<{ domain: string }>('revision-signal', (event) => seen.push(event.payload))
    const [args] = fake.callsOf('plugin:event|listen')
    expect(args).toEqual({ event: 'revision-signal', target: { kind: 'Any' }, handler: expect.any(Number) })
    fake.emit('revision-signal', { domain: 'leads', revision: 3 })
    expect(seen).toEqual([{ domain: 'leads', revision: 3 }])

    await unlisten()
    await unlisten()
    expect(fake.callsOf('plugin:event|unlisten')).toEqual([{ event: 'revision-signal', eventId: 1 }])
    expect(fake.callback(args!.handler as number)).toBeUndefined()
    fake.emit('revision-signal', { domain: 'leads', revision: 4 })
    expect(seen).toHaveLength(1)
  })

  it('releases the callback when the subscription is refused', async () => {
    const fake = installFakeBridge()
    const registered = vi.spyOn(window.__QUON__!, 'unregisterCallback')
    fake.handlers.clear()
    window.__QUON__!.invoke = async () => {
      throw 'plugin:event|listen not allowed by ACL'
    }
    await expect(listen('x', () => undefined)).rejects.toBe('plugin:event|listen not allowed by ACL')
    expect(registered).toHaveBeenCalledOnce()
  })

  it('hands channel messages to the callback until closed', () => {
    const fake = installFakeBridge()
    const messages: unknown[] = []
    const channel = openChannel((m) => messages.push(m))
    fake.callback(channel.id)?.({ event: 'Progress', data: { chunkLength: 10 } })
    channel.close()
    expect(messages).toEqual([{ event: 'Progress', data: { chunkLength: 10 } }])
    expect(fake.callback(channel.id)).toBeUndefined()
  })
})
