// An in-memory stand-in for the native bridge: scripted command answers, a call log and events.
import type { NativeBridge } from '../src/platform/bridge'

export type Handler = (args: Record<string, unknown>) => unknown

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[]
  handlers: Map<string, Handler>
  on(command: string, handler: Handler): void
  emit(event: string, payload: unknown): void
  callsOf(command: string): Record<string, unknown>[]
  listenerCount(event: string): number
  callback(id: number): ((message: unknown) => void) | undefined
}

/** Throw this value from a handler to make invoke reject with exactly that value. */
export function rejectWith(value: unknown): never {
  throw { __reject: value }
}

export function installFakeBridge(initial: Record<string, Handler> = {}): FakeBridge {
  const callbacks = new Map<number, (message: unknown) => void>()
  const listeners = new Map<number, { event: string; handler: number }>()
  let nextCallback = 1
  let nextEvent = 1
  const fake: FakeBridge = {
    calls: [],
    handlers: new Map(Object.entries(initial)),
    on(command, handler) {
      fake.handlers.set(command, handler)
    },
    emit(event, payload) {
      for (const [id, entry] of listeners) {
        if (entry.event === event) callbacks.get(entry.handler)?.({ event, id, payload })
      }
    },
    callsOf(command) {
      return fake.calls.filter((c) => c.command === command).map((c) => c.args)
    },
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length
    },
    callback(id) {
      return callbacks.get(id)
    },
  }
  const bridge: NativeBridge = {
    async invoke(command, args = {}) {
      const record = args instanceof Uint8Array ? { bytes: Array.from(args) } : args
      fake.calls.push({ command, args: record })
      if (command === 'plugin:event|listen') {
        const id = nextEvent++
        listeners.set(id, { event: record.event as string, handler: record.handler as number })
        return id
      }
      if (command === 'plugin:event|unlisten') {
        listeners.delete(record.eventId as number)
        return null
      }
      const handler = fake.handlers.get(command)
      if (!handler) throw `Command ${command} not found`
      try {
        return await handler(record)
      } catch (error) {
        if (typeof error === 'object' && error !== null && '__reject' in error) {
          throw (error as { __reject: unknown }).__reject
        }
        throw error
      }
    },
    registerCallback(fn) {
      const id = nextCallback++
      callbacks.set(id, fn)
      return id
    },
    unregisterCallback(id) {
      callbacks.delete(id)
    },
  }
  window.__QUON__ = bridge
  return fake
}

export function removeFakeBridge(): void {
  delete window.__QUON__
}

export const defaultConfig = {
  gatewayUrl: 'http://127.0.0.1:9119',
  deviceName: '销售部笔记本',
  displayName: '',
  hasAuthToken: false,
  lastConnectedAt: null,
  theme: null,
  dataServiceUrl: 'http://127.0.0.1:9719',
}

export function dsError(kind: string, detail: string, extra: Record<string, unknown> = {}) {
  return {
    detail,
    error_code: null,
    error_source: null,
    field_key: null,
    kind,
    lead_id: null,
    step: null,
    ...extra,
  }
}

/** A vault in memory behind the secure-storage commands. */
export function installFakeVault(fake: FakeBridge, records: Record<string, string> = {}) {
  const stored = new Map<string, number[]>(
    Object.entries(records).map(([k, v]) => [k, Array.from(new TextEncoder().encode(v))]),
  )
  fake.on('plugin:path|resolve_directory', () => '/home/user/.local/share/com.quon.desktop')
  fake.on('plugin:path|join', (args) => (args.paths as string[]).join('/'))
  fake.on('plugin:vault|initialize', () => null)
  fake.on('plugin:vault|create_client', () => null)
  fake.on('plugin:vault|get_store_record', (args) => stored.get(args.key as string) ?? null)
  fake.on('plugin:vault|save_store_record', (args) => {
    stored.set(args.key as string, args.value as number[])
    return null
  })
  fake.on('plugin:vault|remove_store_record', (args) => {
    stored.delete(args.key as string)
    return null
  })
  fake.on('plugin:vault|save', () => null)
  return {
    text(key: string): string | undefined {
      const bytes = stored.get(key)
      return bytes ? new TextDecoder().decode(Uint8Array.from(bytes)) : undefined
    },
  }
}
