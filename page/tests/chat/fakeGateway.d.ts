// Types of the shared Node fakes the chat tests start.
declare module '*/fakes/src/index.mjs' {
  export interface FakeGateway {
    url: string
    port: number
    log: { method: string; path: string; query: Record<string, string> }[]
    frames: { direction: 'in' | 'out'; frame?: Record<string, unknown>; raw?: string }[]
    close(): Promise<void>
  }
  export function startFakeGateway(options?: { port?: number; scenario?: unknown }): Promise<FakeGateway>
}
