// The page's JSON-RPC 2.0 client for the gateway's chat socket: page requests, server requests the
// page must answer, and event notifications, over one socket that can be replaced on reconnect.

export type ConnectionState = 'idle' | 'connecting' | 'open' | 'closed' | 'error'

/** The part of the platform WebSocket the client uses; tests hand in their own. */
export interface RpcSocket {
  readonly readyState: number
  send(data: string): void
  close(code?: number, reason?: string): void
  addEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (event: unknown) => void): void
  removeEventListener(type: 'open' | 'close' | 'error' | 'message', listener: (event: unknown) => void): void
}

export type SocketFactory = (url: string) => RpcSocket

export interface GatewayRpcClientOptions {
  closedErrorMessage: string
  connectErrorMessage: string
  connectTimeoutMs: number
  requestIdPrefix: string
  createRequestId: (counter: number) => string
  notConnectedErrorMessage: string
  requestTimeoutMs: number
  socketFactory: SocketFactory | null
}

export interface ServerRequest {
  id: string
  method: string
  params: Record<string, unknown>
}

/** The `params` of an event notification, handed to handlers whole. */
export interface GatewayEvent {
  type: string
  payload?: unknown
  [key: string]: unknown
}

export type ServerRequestHandler = (request: ServerRequest) => void | Promise<void>
export type EventHandler = (event: GatewayEvent) => void
export type StateListener = (state: ConnectionState) => void

/** A gateway error response; `code` and `data` are kept for callers that care. */
export class GatewayRpcError extends Error {
  constructor(
    message: string,
    readonly code?: number,
    readonly data?: unknown,
  ) {
    super(message)
    this.name = 'GatewayRpcError'
  }
}

export const METHOD_NOT_FOUND = -32601
export const ALL_EVENTS = '*'
const SOCKET_OPEN = 1

interface PendingRequest {
  method: string
  resolve: (value: unknown) => void
  reject: (error: unknown) => void
  timer: ReturnType<typeof setTimeout> | null
  detachAbort: (() => void) | null
}

interface ConnectAttempt {
  promise: Promise<void>
  fail: (error: Error) => void
}

function platformSocket(url: string): RpcSocket {
  return new WebSocket(url)
}

function abortError(): DOMException {
  return new DOMException('Aborted', 'AbortError')
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null
}

export class GatewayRpcClient {
  private readonly options: GatewayRpcClientOptions
  private state: ConnectionState = 'idle'
  private socket: RpcSocket | null = null
  private nextId = 0
  private readonly pending = new Map<string, PendingRequest>()
  private readonly serverRequestHandlers = new Map<string, ServerRequestHandler>()
  private readonly eventHandlers = new Map<string, Set<EventHandler>>()
  private readonly stateHandlers = new Set<StateListener>()
  private connectInFlight: ConnectAttempt | null = null

  constructor(options: Partial<GatewayRpcClientOptions> = {}) {
    const prefix = options.requestIdPrefix ?? 'r'
    this.options = {
      closedErrorMessage: 'WebSocket closed',
      connectErrorMessage: 'WebSocket connection failed',
      connectTimeoutMs: 15000,
      requestIdPrefix: prefix,
      createRequestId: (counter) => `${prefix}${counter}`,
      notConnectedErrorMessage: 'gateway not connected',
      requestTimeoutMs: 120000,
      socketFactory: null,
    }
    // An option given as undefined keeps its default.
    for (const [key, value] of Object.entries(options)) {
      if (value !== undefined) Object.assign(this.options, { [key]: value })
    }
  }

  get connectionState(): ConnectionState {
    return this.state
  }

  connect(url: string): Promise<void> {
    if (this.socket && this.state === 'open') return Promise.resolve()
    if (this.connectInFlight) return this.connectInFlight.promise
    return this.startAttempt(url)
  }

  close(): void {
    const socket = this.socket
    if (!socket) return
    try {
      socket.close()
    } catch (error) {
      console.warn('WebSocket close failed:', error)
    }
    this.socket = null
    // An attempt cut short here would otherwise never settle: its socket is no longer current.
    const attempt = this.connectInFlight
    this.connectInFlight = null
    attempt?.fail(new Error(this.options.closedErrorMessage))
    this.setState('closed')
    this.rejectAllPending()
  }

  request<T = unknown>(
    method: string,
    params: Record<string, unknown> = {},
    timeoutMs: number = this.options.requestTimeoutMs,
    signal?: AbortSignal,
  ): Promise<T> {
    const socket = this.socket
    if (!socket || this.state !== 'open' || socket.readyState !== SOCKET_OPEN) {
      return Promise.reject(new Error(this.options.notConnectedErrorMessage))
    }
    if (signal?.aborted) return Promise.reject(abortError())
    this.nextId += 1
    const id = this.options.createRequestId(this.nextId)
    return new Promise<T>((resolve, reject) => {
      const entry: PendingRequest = {
        method,
        resolve: resolve as (value: unknown) => void,
        reject,
        timer: null,
        detachAbort: null,
      }
      if (timeoutMs > 0) {
        entry.timer = setTimeout(() => {
          if (this.pending.get(id) !== entry) return
          this.settle(id, entry)
          reject(new Error(`request timed out: ${method}`))
        }, timeoutMs)
      }
      if (signal) {
        const onAbort = () => {
          if (this.pending.get(id) !== entry) return
          this.settle(id, entry)
          reject(abortError())
        }
        signal.addEventListener('abort', onAbort, { once: true })
        entry.detachAbort = () => signal.removeEventListener('abort', onAbort)
      }
      this.pending.set(id, entry)
      try {
        socket.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }))
      } catch (error) {
        this.settle(id, entry)
        reject(error)
      }
    })
  }

  respond(id: string, result: unknown): void {
    this.sendAnswer({ jsonrpc: '2.0', id, result })
  }

  respondError(id: string, code: number, message: string): void {
    this.sendAnswer({ jsonrpc: '2.0', id, error: { code, message } })
  }

  onServerRequest(method: string, handler: ServerRequestHandler): () => void {
    this.serverRequestHandlers.set(method, handler)
    return () => {
      if (this.serverRequestHandlers.get(method) === handler) this.serverRequestHandlers.delete(method)
    }
  }

  dispatchServerRequest(req: ServerRequest): void {
    const handler = this.serverRequestHandlers.get(req.method)
    if (!handler) {
      this.respondError(req.id, METHOD_NOT_FOUND, `method not supported by quon desktop: ${req.method}`)
      return
    }
    try {
      const outcome = handler(req)
      if (outcome instanceof Promise) {
        outcome.catch((error: unknown) => console.error(`server request ${req.method} handler failed:`, error))
      }
    } catch (error) {
      console.error(`server request ${req.method} handler failed:`, error)
    }
  }

  on(type: string, handler: EventHandler): () => void {
    let handlers = this.eventHandlers.get(type)
    if (!handlers) {
      handlers = new Set()
      this.eventHandlers.set(type, handlers)
    }
    // A wrapper per registration, so the same function registered twice runs twice and unsubscribes once.
    const entry: EventHandler = (event) => handler(event)
    handlers.add(entry)
    return () => {
      this.eventHandlers.get(type)?.delete(entry)
    }
  }

  onAny(handler: EventHandler): () => void {
    return this.on(ALL_EVENTS, handler)
  }

  onEvent(handler: EventHandler): () => void {
    return this.on(ALL_EVENTS, handler)
  }

  onState(listener: StateListener): () => void {
    const entry: StateListener = (state) => listener(state)
    this.stateHandlers.add(entry)
    entry(this.state)
    return () => {
      this.stateHandlers.delete(entry)
    }
  }

  private startAttempt(url: string): Promise<void> {
    // A socket left over from a failed attempt is replaced; its late events no longer count.
    const previous = this.socket
    this.socket = null
    if (previous) {
      try {
        previous.close()
      } catch {
        // Already closing: nothing to release.
      }
    }
    this.setState('connecting')
    let socket: RpcSocket
    try {
      socket = (this.options.socketFactory ?? platformSocket)(url)
    } catch (error) {
      this.setState('error')
      return Promise.reject(error instanceof Error ? error : new Error(this.options.connectErrorMessage))
    }
    this.socket = socket

    let settled = false
    let timer: ReturnType<typeof setTimeout> | null = null
    let resolveAttempt!: () => void
    let rejectAttempt!: (error: Error) => void
    const promise = new Promise<void>((resolve, reject) => {
      resolveAttempt = resolve
      rejectAttempt = reject
    })
    const attempt: ConnectAttempt = { promise, fail: (error) => finish(() => rejectAttempt(error)) }

    const finish = (settle: () => void): boolean => {
      if (settled) return false
      settled = true
      if (timer !== null) clearTimeout(timer)
      socket.removeEventListener('open', onOpen)
      socket.removeEventListener('error', onError)
      if (this.connectInFlight === attempt) this.connectInFlight = null
      settle()
      return true
    }
    const onOpen = () => {
      if (this.socket !== socket) return
      const opened = finish(() => {
        this.setState('open')
        resolveAttempt()
      })
      if (!opened) return
      // Written before the caller resumes, so it is always the first frame on the socket.
      this.request('client.capabilities', { server_requests: true }).catch((error: unknown) =>
        console.warn('client.capabilities failed（HITL 可能不可用）:', error),
      )
    }
    const onError = () => {
      if (this.socket !== socket) return
      finish(() => {
        this.setState('error')
        rejectAttempt(new Error(this.options.connectErrorMessage))
      })
    }
    const onClose = () => {
      if (this.socket !== socket) return
      this.socket = null
      // A socket that closes before it opened (without an error event) fails the attempt too.
      finish(() => rejectAttempt(new Error(this.options.connectErrorMessage)))
      this.setState('closed')
      this.rejectAllPending()
    }
    const onMessage = (event: unknown) => {
      if (this.socket !== socket) return
      this.handleFrame(isRecord(event) ? event.data : undefined)
    }

    socket.addEventListener('message', onMessage)
    socket.addEventListener('close', onClose)
    socket.addEventListener('open', onOpen)
    socket.addEventListener('error', onError)
    if (this.options.connectTimeoutMs > 0) {
      timer = setTimeout(() => {
        timer = null
        finish(() => {
          if (this.socket === socket) {
            this.socket = null
            try {
              socket.close()
            } catch {
              // The socket may not be closable yet; it is dropped either way.
            }
          }
          this.setState('error')
          rejectAttempt(new Error(this.options.connectErrorMessage))
        })
      }, this.options.connectTimeoutMs)
    }
    this.connectInFlight = attempt
    return promise
  }

  private handleFrame(data: unknown): void {
    let frame: unknown
    try {
      frame = JSON.parse(typeof data === 'string' ? data : String(data))
    } catch {
      return
    }
    if (!isRecord(frame)) return
    const method = frame.method
    if (method !== undefined && method !== 'event') {
      if (typeof method !== 'string' || frame.id === undefined || frame.id === null) return
      const params = isRecord(frame.params) ? frame.params : {}
      this.dispatchServerRequest({ id: String(frame.id), method, params })
      return
    }
    if (frame.id !== undefined && frame.id !== null) {
      this.handleResponse(frame)
      return
    }
    if (method === 'event' && isRecord(frame.params) && typeof frame.params.type === 'string') {
      this.emitEvent(frame.params as GatewayEvent)
    }
  }

  private handleResponse(frame: Record<string, unknown>): void {
    // Ids are looked up exactly as received: only the text ids this client sent can match.
    const id = frame.id as string
    const entry = this.pending.get(id)
    if (!entry) return
    this.settle(id, entry)
    if (frame.error !== undefined && frame.error !== null) {
      const error = isRecord(frame.error) ? frame.error : {}
      const message = typeof error.message === 'string' && error.message !== '' ? error.message : 'Korvel RPC failed'
      const code = typeof error.code === 'number' ? error.code : undefined
      entry.reject(new GatewayRpcError(message, code, error.data))
      return
    }
    entry.resolve(frame.result)
  }

  private emitEvent(event: GatewayEvent): void {
    const typed = this.eventHandlers.get(event.type)
    const every = event.type === ALL_EVENTS ? undefined : this.eventHandlers.get(ALL_EVENTS)
    for (const handlers of [typed, every]) {
      if (!handlers) continue
      for (const handler of [...handlers]) {
        try {
          handler(event)
        } catch (error) {
          console.error(`event ${event.type} handler failed:`, error)
        }
      }
    }
  }

  private sendAnswer(frame: Record<string, unknown>): void {
    const socket = this.socket
    if (!socket) return
    try {
      socket.send(JSON.stringify(frame))
    } catch (error) {
      console.warn('server request response failed:', error)
    }
  }

  private settle(id: string, entry: PendingRequest): void {
    this.pending.delete(id)
    if (entry.timer !== null) clearTimeout(entry.timer)
    entry.detachAbort?.()
  }

  private rejectAllPending(): void {
    const entries = [...this.pending]
    this.pending.clear()
    for (const [, entry] of entries) {
      if (entry.timer !== null) clearTimeout(entry.timer)
      entry.detachAbort?.()
      entry.reject(new Error(this.options.closedErrorMessage))
    }
  }

  private setState(next: ConnectionState): void {
    if (this.state === next) return
    this.state = next
    for (const listener of [...this.stateHandlers]) {
      try {
        listener(next)
      } catch (error) {
        console.error('connection state listener failed:', error)
      }
    }
  }
}

export interface SocketUrlParts {
  /** "https:" / "wss:" give a secure socket; anything else a plain one. */
  protocol: string
  /** Host name and port. */
  host: string
  basePath?: string
  path: string
  query?: Record<string, string>
}

export function buildSocketUrl({ protocol, host, basePath = '', path, query = {} }: SocketUrlParts): string {
  const scheme = protocol === 'https:' || protocol === 'wss:' ? 'wss:' : 'ws:'
  const base = basePath.replace(/\/+$/, '')
  const normalisedBase = base === '' || base.startsWith('/') ? base : `/${base}`
  const normalisedPath = path.startsWith('/') ? path : `/${path}`
  const search = new URLSearchParams(query).toString()
  return `${scheme}//${host}${normalisedBase}${normalisedPath}${search ? `?${search}` : ''}`
}
