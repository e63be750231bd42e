// A scripted stand-in for the platform WebSocket: tests open, fail, close and feed it frames.
import type { RpcSocket } from '../../src/chat/connection/rpcClient'

type Kind = 'open' | 'close' | 'error' | 'message'

export class FakeSocket implements RpcSocket {
  readyState = 0
  readonly sent: string[] = []
  closeCalls = 0
  failSend: Error | null = null
  private readonly listeners = new Map<Kind, Set<(event: unknown) => void>>()

  constructor(readonly url: string) {}

  addEventListener(type: Kind, listener: (event: unknown) => void): void {
    let set = this.listeners.get(type)
    if (!set) this.listeners.set(type, (set = new Set()))
    set.add(listener)
  }

  removeEventListener(type: Kind, listener: (event: unknown) => void): void {
    this.listeners.get(type)?.delete(listener)
  }

  send(data: string): void {
    if (this.failSend) throw this.failSend
    if (this.readyState !== 1) throw new Error('InvalidStateError')
    this.sent.push(data)
  }

  close(): void {
    this.closeCalls += 1
    if (this.readyState < 2) this.readyState = 2
  }

  /** Frames the page sent, parsed. */
  get frames(): Record<string, unknown>[] {
    return this.sent.map((s) => JSON.parse(s) as Record<string, unknown>)
  }

  lastFrame(): Record<string, unknown> {
    const frame = this.frames.at(-1)
    if (!frame) throw new Error('nothing sent')
    return frame
  }

  open(): void {
    this.readyState = 1
    this.fire('open', {})
  }

  fail(): void {
    this.fire('error', {})
  }

  drop(): void {
    this.readyState = 3
    this.fire('close', { code: 1006 })
  }

  receive(frame: unknown): void {
    this.fire('message', { data: typeof frame === 'string' ? frame : JSON.stringify(frame) })
  }

  /** Answers the latest request of that method with a result. */
  answer(method: string, result: unknown): void {
    const request = [...this.frames].reverse().find((f) => f.method === method && 'id' in f)
    if (!request) throw new Error(`no ${method} request sent`)
    this.receive({ jsonrpc: '2.0', id: request.id, result })
  }

  private fire(type: Kind, event: unknown): void {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener(event)
  }
}

/** A socket factory that keeps every socket it made. */
export function socketRecorder() {
  const sockets: FakeSocket[] = []
  return {
    sockets,
    factory: (url: string) => {
      const socket = new FakeSocket(url)
      sockets.push(socket)
      return socket
    },
    get last(): FakeSocket {
      const socket = sockets.at(-1)
      if (!socket) throw new Error('no socket opened')
      return socket
    },
  }
}
