// A chat store on a scripted socket: connect it, then play the gateway's side frame by frame.
import { vi } from 'vitest'
import { effectScope } from 'vue'
import { GatewayRpcClient } from '../../src/chat/connection/rpcClient'
import { createGatewayChat, type ConnectOptions, type GatewayChatOptions } from '../../src/chat/session/useGatewayChat'
import { socketRecorder, type FakeSocket } from './fakeSocket'

export const GATEWAY = 'http://127.0.0.1:9119'

/** Lets promise chains (bridge calls, awaits inside the store) run without moving the clock. */
export const flush = () => vi.advanceTimersByTimeAsync(0)

let sessions = 0
let ids = 0
// The chat of the running test: its events carry the live session it holds, as the gateway's do.
let current: ReturnType<typeof createGatewayChat> | null = null

export function resetCounters(): void {
  sessions = 0
  ids = 0
}

export function setupChat(options: GatewayChatOptions = {}) {
  const rec = socketRecorder()
  const client = new GatewayRpcClient({ socketFactory: rec.factory })
  const notify = vi.fn(async () => {})
  const chat = effectScope(true).run(() =>
    createGatewayChat(client, { notify, isFocused: () => true, newId: () => `id-${++ids}`, ...options }),
  )!
  current = chat
  return { rec, client, chat, notify }
}

/** Opens the newest socket and answers its session.create as the gateway would. */
export async function acceptSocket(socket: FakeSocket, created?: Record<string, unknown>) {
  socket.open()
  await flush()
  sessions += 1
  socket.answer('session.create', created ?? { session_id: `live-${sessions}`, stored_session_id: `sess_${sessions}` })
  await flush()
}

export async function connectedChat(options: ConnectOptions = {}, chatOptions: GatewayChatOptions = {}) {
  const ctx = setupChat(chatOptions)
  const done = ctx.chat.connect(GATEWAY, 'serve-token', options)
  await flush()
  await acceptSocket(ctx.rec.last)
  await done
  // The skill catalogue follows every connect; answer it so it is out of the way.
  ctx.rec.last.answer('commands.catalog', { pairs: [], skills: {} })
  await flush()
  return { ...ctx, socket: ctx.rec.last }
}

/** An event for the chat's live session, or for the session given. */
export function event(socket: FakeSocket, type: string, payload: unknown = {}, session?: string): void {
  const session_id = session ?? current?.sessionId.value ?? 'live-1'
  socket.receive({ jsonrpc: '2.0', method: 'event', params: { type, session_id, payload } })
}

export function serverRequest(socket: FakeSocket, id: unknown, method: string, params?: unknown): void {
  socket.receive({ jsonrpc: '2.0', id, method, ...(params !== undefined ? { params } : {}) })
}

/** Frames the page sent since the given count, parsed. */
export function sentSince(socket: FakeSocket, count: number): Record<string, unknown>[] {
  return socket.frames.slice(count)
}

/** The page's answer to a server request (a frame with that id and no method). */
export function answerTo(socket: FakeSocket, id: string): Record<string, unknown> | undefined {
  return socket.frames.find((f) => f.id === id && f.method === undefined)
}
