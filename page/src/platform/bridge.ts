// The one place that knows how the native side is reached.
import { traceBootStep } from './bootTrace'
import { mismatchText } from './commandResult'
import { z } from './zodSetup'

export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown> | Uint8Array): Promise<unknown>
  registerCallback(fn: (message: unknown) => void, once?: boolean): number
  unregisterCallback(id: number): void
  /** A line for the program's start-up trace (printed only when the trace is on). */
  trace?(line: string): Promise<unknown>
}

declare global {
  interface Window {
    __QUON__?: NativeBridge
  }
}

export class BridgeUnavailableError extends Error {
  override name = 'BridgeUnavailableError'
  constructor() {
    super('native bridge unavailable')
  }
}

function bridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__QUON__
}

export function hasBridge(): boolean {
  return bridge() !== undefined
}

/** Resolves with the command's JSON answer; rejects with its raw error value (or an Error for page faults). */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> | Uint8Array = {}): Promise<T> {
  const native = bridge()
  if (!native) return Promise.reject(new BridgeUnavailableError())
  try {
    return traceBootStep(command, native.invoke(command, args)) as Promise<T>
  } catch (error) {
    return Promise.reject(error)
  }
}

/** Like invoke, with the answer checked against its record; a mismatch rejects with its text. */
export async function invokeChecked<T>(
  command: string,
  args: Record<string, unknown>,
  schema: z.ZodType<T>,
): Promise<T> {
  const answer = await invoke(command, args)
  const parsed = schema.safeParse(answer)
  if (!parsed.success) throw mismatchText(command, parsed.error)
  return parsed.data
}

export interface NativeEvent<T> {
  event: string
  id: number
  payload: T
}

export type UnlistenFn = () => Promise<void>

/** Subscribes to a native event on every window; the returned function unsubscribes once. */
export async function listen<T = unknown>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  const native = bridge()
  if (!native) throw new BridgeUnavailableError()
  const callbackId = native.registerCallback((message) => handler(message as NativeEvent<T>))
  let eventId: number
  try {
    eventId = await invokeChecked(
      'plugin:event|listen',
      { event, target: { kind: 'Any' }, handler: callbackId },
      z.number(),
    )
  } catch (error) {
    native.unregisterCallback(callbackId)
    throw error
  }
  let done = false
  return async () => {
    if (done) return
    done = true
    native.unregisterCallback(callbackId)
    await invokeChecked('plugin:event|unlisten', { event, eventId }, z.null())
  }
}

/** A callback id that a plug-in command calls with each message, e.g. download progress. */
export interface Channel {
  readonly id: number
  close(): void
}

export function openChannel<T>(onMessage: (message: T) => void): Channel {
  const native = bridge()
  if (!native) throw new BridgeUnavailableError()
  const id = native.registerCallback((message) => onMessage(message as T))
  return { id, close: () => native.unregisterCallback(id) }
}
