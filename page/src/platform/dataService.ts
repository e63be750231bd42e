import { nativeCommands, type DataServiceFailure } from './nativeCommands'
import type { CommandResult } from './commandResult'
import type { DataViewEnvelope, DataViewType } from './records'
import { DataViewError, UnreadableAnswerError, fromServiceError, isKnownServiceKind } from './dataViewError'
import { onDataTokenChange, useSecureStore } from './secureStore'
import { DEFAULT_DATA_SERVICE_URL } from './settings'
import { singleFlight } from '../shared/async/singleFlight'
import { sleep } from '../shared/async/sleep'

export interface RequestOptions {
  /** Absent: the stored token; empty text: no token. */
  token?: string
}

export interface ViewOptions extends RequestOptions {
  taskId?: string | null
  query?: string | null
}

const RETRY_DELAYS_MS = [400, 1200, 3600] as const

type Send<T> = (base: string, token: string | null) => Promise<CommandResult<T, DataServiceFailure>>

// The address the page's last log-in chose. It holds for the page's life even when the
// configuration could not be saved: else every request would go to the stored (or default) one.
let loggedInBase: string | null = null

/** Requests from now on go to this address, whatever the configuration holds. */
export function setLoggedInDataServiceUrl(url: string): void {
  loggedInBase = url
  forgetDataServiceAccess()
}

/**
 * The data-service address in use: the one a log-in chose, else the configured one (the default
 * when none is set); null when neither is known because the configuration cannot be read.
 */
export async function dataServiceUrlInUse(): Promise<string | null> {
  if (loggedInBase !== null) return loggedInBase
  try {
    const loaded = await nativeCommands.loadConfig()
    if (loaded.status !== 'ok') return null
    return loaded.data.dataServiceUrl || DEFAULT_DATA_SERVICE_URL
  } catch {
    return null
  }
}

/** The address every request goes to; an unreadable configuration still lets the caller see a proper error. */
export async function dataServiceBaseUrl(): Promise<string> {
  return (await dataServiceUrlInUse()) ?? DEFAULT_DATA_SERVICE_URL
}

interface Access {
  base: string
  token: string | null
}

// The address and the stored token, kept once both were read, so that no bridge call precedes a
// request; forgotten whenever either may have changed (a log-in, a log-out, a saved setting).
let held: Access | null = null
let reading: Promise<Access> | null = null
let readsForgotten = 0

async function readAccess(): Promise<Access> {
  const since = readsForgotten
  let tokenRead = true
  const [base, token] = await Promise.all([
    dataServiceUrlInUse(),
    useSecureStore()
      .getDataToken()
      .then(
        (stored) => stored || null,
        (error: unknown) => {
          tokenRead = false
          console.warn('[useDataService] vault token 读取失败，按无 token 继续：', error)
          return null
        },
      ),
  ])
  const access = { base: base ?? DEFAULT_DATA_SERVICE_URL, token }
  // What failed to read is read again next time, and a read that a change overtook is not kept.
  if (base !== null && tokenRead && since === readsForgotten) held = access
  return access
}

function currentAccess(): Access | Promise<Access> {
  if (held) return held
  if (!reading) {
    const attempt = readAccess().finally(() => {
      if (reading === attempt) reading = null
    })
    reading = attempt
  }
  return reading
}

/** The next request reads the address and the token again. */
export function forgetDataServiceAccess(): void {
  readsForgotten += 1
  held = null
  reading = null
}

onDataTokenChange(forgetDataServiceAccess)

function kindOf(result: CommandResult<unknown, DataServiceFailure>): string | null {
  if (result.status === 'ok') return null
  return typeof result.error === 'string' ? null : result.error.kind
}

/** Shared by every request: concurrent re-logins collapse into one. */
const relogin = singleFlight(async (base: string): Promise<string | null> => {
  const store = useSecureStore()
  let credentials
  try {
    credentials = await store.getDataCredentials()
  } catch (error) {
    console.warn('[useDataService] re-login: credentials unreadable:', error)
    return null
  }
  if (!credentials) return null
  const login = await nativeCommands.loginDataService(base, credentials.username, credentials.password)
  if (login.status === 'error' || login.data.token === '') return null
  try {
    await store.setDataToken(login.data.token)
  } catch (error) {
    console.warn('[useDataService] re-login: token not stored:', error)
  }
  return login.data.token
})

async function sendWithRetries<T>(
  send: Send<T>,
  base: string,
  token: string | null,
  retryNetwork: boolean,
): Promise<CommandResult<T, DataServiceFailure>> {
  let result = await send(base, token)
  if (!retryNetwork) return result
  for (const delay of RETRY_DELAYS_MS) {
    if (kindOf(result) !== 'network') break
    await sleep(delay)
    result = await send(base, token)
  }
  return result
}

function raise(error: DataServiceFailure): never {
  if (typeof error === 'string') {
    // The framework refused the call itself (bad arguments): nothing a retry can fix.
    console.warn('[useDataService] request refused by the bridge:', error)
    throw new DataViewError('upstream', false, error)
  }
  if (error.kind === 'invalid_input') {
    console.error(`[useDataService] invalid_input（调用方 bug）: ${error.detail}`)
  } else if (!isKnownServiceKind(error.kind)) {
    console.warn(`[useDataService] unknown error kind: ${error.kind}`)
  }
  throw fromServiceError(error)
}

/**
 * One request: reads are retried on network failures; writes are sent once, because a resent paid
 * request can charge twice. A refused token triggers one shared re-login and one more send.
 */
async function request<T>(send: Send<T>, options: RequestOptions | undefined, retryNetwork: boolean): Promise<T> {
  // Held, the request leaves at once, before anything else the caller's task goes on to do.
  const known = currentAccess()
  const { base, token: stored } = known instanceof Promise ? await known : known
  const token = options?.token === undefined ? stored : options.token === '' ? null : options.token
  let result = await sendWithRetries(send, base, token, retryNetwork)
  if (kindOf(result) === 'unauthorized') {
    const fresh = await relogin(base)
    if (fresh !== null) result = await sendWithRetries(send, base, fresh, retryNetwork)
  }
  if (result.status === 'error') raise(result.error)
  return result.data
}

function parseBody(text: string): unknown {
  try {
    return JSON.parse(text)
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error)
    throw new UnreadableAnswerError('upstream', true, `data service 响应非 JSON: ${message}`)
  }
}

/** A write answered with 204 or an empty body succeeded: reporting it as failed invites a second, billed run. */
function parseWriteBody(text: string): unknown {
  return text.trim() === '' ? null : parseBody(text)
}

const client = {
  fetchView(viewType: DataViewType, options?: ViewOptions): Promise<DataViewEnvelope> {
    return request(
      (base, token) =>
        nativeCommands.fetchDataView(base, viewType, options?.taskId ?? null, options?.query ?? null, token),
      options,
      true,
    )
  },
  async getData(path: string, options?: RequestOptions): Promise<unknown> {
    return parseBody(await request((base, token) => nativeCommands.getDataServiceRaw(base, path, token), options, true))
  },
  async postData(path: string, payload: unknown, options?: RequestOptions): Promise<unknown> {
    return parseWriteBody(
      await request((base, token) => nativeCommands.postDataService(base, path, payload, token), options, false),
    )
  },
  async patchData(path: string, payload: unknown, options?: RequestOptions): Promise<unknown> {
    return parseWriteBody(
      await request((base, token) => nativeCommands.patchDataService(base, path, payload, token), options, false),
    )
  },
  async putData(path: string, payload: unknown, options?: RequestOptions): Promise<unknown> {
    return parseWriteBody(
      await request((base, token) => nativeCommands.putDataService(base, path, payload, token), options, false),
    )
  },
}

export type DataServiceClient = typeof client

/** The page's only data-service client. */
export function useDataService(): DataServiceClient {
  return client
}
