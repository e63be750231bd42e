// The page's root session: restoring a saved connection at start, the two log-ins and log-out.
import { reactive } from 'vue'
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { transportFailureText } from '../../platform/transportFailure'
import { prewarmSecureStore, useSecureStore } from '../../platform/secureStore'
import { dataServiceBaseUrl, setLoggedInDataServiceUrl } from '../../platform/dataService'
import { updateConfig, type ConfigPatch } from '../../platform/updateConfig'
import type { GatewayProbeResult, QuonConfig, ServeState } from '../../platform/records'
import { clearInflightTasks } from '../../shared/inflightTasks'
import { dropPrefetchedPages } from '../../shared/viewPrefetch'
import { restartRevisionBridge, restartRevisionBridgeSignedOut, useRevisionSignal } from '../../shared/revisionSignal'
import { sleep as realSleep } from '../../shared/async/sleep'
import type { ConnectOptions } from '../../chat/session/useGatewayChat'

export interface ChatConnection {
  /** Resolves once the gateway connection is open, rejects otherwise. */
  connect(gatewayUrl: string, token: string, options?: ConnectOptions): Promise<void>
  disconnect(): void
}

export type ThemeMode = 'light' | 'dark' | 'auto'

export interface SessionDeps {
  chat: ChatConnection
  initTheme(value: string | null | undefined): void
  /** The theme mode currently chosen, written to the configuration after a log-in. */
  themeMode(): ThemeMode
  sleep?: (ms: number) => Promise<void>
  now?: () => Date
  userAgent?: () => string
}

export interface RemoteLoginForm {
  url: string
  dataUrl: string | null
  profile: string
  username: string
  password: string
}

export interface SessionState {
  connected: boolean
  errorText: string
  dataNotice: string
  booting: boolean
  /** A log-in from the log-in page is running. */
  signingIn: boolean
}

export const DATA_SERVICE_PORT = '9719'
export const CONNECT_RETRY_DELAYS_MS = [800, 2_000, 4_000] as const
export const DATA_LOGIN_RETRY_DELAYS_MS = [800, 2_000, 4_000] as const

export const SERVE_UNREACHABLE_TEXT =
  '无法连接 korvel serve。请在 CLI 运行：quon korvel serve start（启动后重开本应用自动重连）。'
export const DATA_SERVICE_UNREACHABLE_TEXT =
  '数据服务不可达，工作台数据暂不可用（聊天不受影响）。请确认 CLI 侧 quon serve 已启动（quon serve start 会同时拉起数据与 korvel 双侧 daemon）。'
export const NO_SERVE_TEXT = '未检测到本机 quon serve——请先运行 `quon serve start`'
export const NO_PROFILE_TEXT = '未找到专用 profile（状态目录下的 active_profile 缺失）——请先运行 quon onboard'
export const PERSIST_FAILURE_PREFIX = '自动登录持久化失败：'

// The gateway's password log-in fails with an English text: each known one as a sentence of ours.
const GATEWAY_LOGIN_FAILURES: readonly (readonly [RegExp, string])[] = [
  [/^invalid credentials$/, '用户名或密码错误'],
  [/^unknown provider$/, 'Gateway 不认识该登录方式'],
  [/^too many login attempts/, '登录尝试过于频繁，请稍后再试'],
  [/^gateway provider unreachable$/, 'Gateway 的登录服务暂时不可达'],
  [/^login failed: HTTP /, 'Gateway 未接受登录请求'],
  [/^no password provider configured/, 'Gateway 未开启账号密码登录'],
  [/^login succeeded but no access_token/, 'Gateway 接受了登录，但未给出访问令牌'],
  [/^failed to fetch providers: HTTP /, '无法读取 Gateway 的登录方式'],
  [/^providers response not JSON/, 'Gateway 的登录方式无法解析'],
]

/** Why the gateway refused a log-in, with its own text after the sentence. */
export function gatewayLoginFailureText(detail: string): string {
  const known = GATEWAY_LOGIN_FAILURES.find(([pattern]) => pattern.test(detail))?.[1]
  if (known) return `Gateway 登录失败：${known}（${detail}）`
  // A request that never got its answer ("failed to fetch providers: …", "login request failed: …").
  return `Gateway 登录失败：${transportFailureText(detail) ?? detail}`
}

/** A log-out whose saved account could not be removed from this machine (a read-only or full state folder). */
export function logoutIncompleteText(detail: string): string {
  return `退出登录未在本机完成：已保存的登录信息未能清除（${detail}），下次启动时可能自动登录。`
}

/** What a log-in could not save, as one notice; null when everything was saved. */
function persistFailureText(failures: readonly string[]): string | null {
  return failures.length === 0 ? null : PERSIST_FAILURE_PREFIX + [...new Set(failures)].join('；')
}

/** Notices shown together, one per line. */
function joinNotices(...notices: (string | null)[]): string {
  return notices.filter((notice) => notice).join('\n')
}

export interface ConnectExpectations {
  expectedAuthRequired: boolean
  mismatchMessage: string
  matchedButFailedMessage?: string
}

export const PAIRING_EXPECTATIONS: ConnectExpectations = {
  expectedAuthRequired: false,
  mismatchMessage:
    '本机 pairing 凭证已失效：serve 已切换到局域网模式（密码认证）。请使用 onboard 生成的账号密码登录（见状态目录下的 remote_credentials.json），或在 CLI 运行 quon korvel serve uninstall && quon korvel serve start 切回本机模式。',
}

export const GATED_EXPECTATIONS: ConnectExpectations = {
  expectedAuthRequired: true,
  mismatchMessage:
    '已保存的密码凭证连接失败：serve 当前为本机模式（loopback），无需密码凭证。若要复用已保存的密码凭证（状态目录下的 remote_credentials.json），请在 CLI 运行 `quon korvel serve start --lan` 切换到局域网模式后重试。',
}

export const LOCAL_EXPECTATIONS: ConnectExpectations = {
  expectedAuthRequired: false,
  mismatchMessage:
    '本机 serve 已切换到局域网模式（密码认证），Local 模式不可用。请改用 Remote 模式登录，或在 CLI 运行 `quon serve start` 切回本机模式。',
  matchedButFailedMessage:
    '受管 token 连接失败：serve 可能已重装轮换 token。请运行 `quon serve start`（自动同步 token）后重试。',
}

/** The gateway of the local serve; a wildcard bind is reached on the loopback address. */
export function localGatewayUrl(serve: Pick<ServeState, 'bindHost' | 'korvelPort'>): string {
  const host = serve.bindHost === '0.0.0.0' ? '127.0.0.1' : serve.bindHost
  return `http://${host}:${serve.korvelPort}`
}

export function localDataServiceUrl(serve: Pick<ServeState, 'dataPort'>): string {
  return `http://127.0.0.1:${serve.dataPort}`
}

/** The data service sits beside the gateway on its own port; null when the gateway URL does not parse. */
export function deriveDataServiceUrl(gatewayUrl: string): string | null {
  let url: URL
  try {
    url = new URL(gatewayUrl)
  } catch {
    return null
  }
  // "host:9119" parses as a scheme and a path: there is no port to replace.
  if (!url.hostname) return null
  url.port = DATA_SERVICE_PORT
  return url.toString().replace(/\/$/, '')
}

const GATEWAY_HOST_PORT = /^(https?:\/\/[^/?#:\s]+)(?::(\d+))?\/?$/i

/** What the optional data-service field of the log-in page suggests while it is empty. */
export function dataServicePlaceholder(gatewayInput: string): string {
  const match = GATEWAY_HOST_PORT.exec(gatewayInput.trim())
  if (!match) return '自动推导 <gateway主机>:9719'
  return `${match[1]}:${DATA_SERVICE_PORT}`
}

function themeForConfig(mode: ThemeMode): string | null {
  return mode === 'auto' ? null : mode
}

async function probeGateway(gatewayUrl: string): Promise<GatewayProbeResult | null> {
  try {
    const probe = await nativeCommands.probeGateway(gatewayUrl)
    return probe.status === 'ok' ? probe.data : null
  } catch (error) {
    console.warn('gateway probe failed:', error)
    return null
  }
}

/**
 * The text that explains a failed connection, or null when nothing useful can be said.
 * Without a probe from the attempts, the gateway is probed now.
 */
export async function explainFailure(
  gatewayUrl: string,
  expectations: ConnectExpectations,
  probe?: GatewayProbeResult | null,
): Promise<string | null> {
  const answer = probe ?? (await probeGateway(gatewayUrl))
  if (!answer) return null
  if (!answer.reachable) return SERVE_UNREACHABLE_TEXT
  if (answer.authRequired !== expectations.expectedAuthRequired) return expectations.mismatchMessage
  return expectations.matchedButFailedMessage ?? null
}

export type ConnectOutcome = { ok: true } | { ok: false; error: unknown; probe: GatewayProbeResult | null }

/**
 * Up to four attempts. A gateway that answers the probe as reachable is up, so the same
 * credentials would fail again: stop at once. Otherwise back off 0.8, 2 and 4 s.
 */
export async function connectWithRetries(
  attempt: () => Promise<void>,
  gatewayUrl: string,
  sleep: (ms: number) => Promise<void> = realSleep,
): Promise<ConnectOutcome> {
  let probe: GatewayProbeResult | null = null
  for (let tries = 1; ; tries++) {
    try {
      await attempt()
      return { ok: true }
    } catch (error) {
      if (tries > CONNECT_RETRY_DELAYS_MS.length) return { ok: false, error, probe }
      const answer = await probeGateway(gatewayUrl)
      if (answer?.reachable) return { ok: false, error, probe: answer }
      probe = answer
      await sleep(CONNECT_RETRY_DELAYS_MS[tries - 1]!)
    }
  }
}

function connectOptions(mode: 'gated' | undefined, profile: string | null | undefined): ConnectOptions {
  const options: ConnectOptions = {}
  if (mode) options.mode = mode
  if (profile) options.profile = profile
  return options
}

async function dataServiceHealthy(base: string): Promise<boolean> {
  try {
    const probe = await nativeCommands.probeDataService(base)
    return probe.status === 'ok' && probe.data.healthy
  } catch (error) {
    console.warn('data service probe failed:', error)
    return false
  }
}

export function createSession(deps: SessionDeps) {
  const sleep = deps.sleep ?? realSleep
  const now = deps.now ?? (() => new Date())
  const userAgent = deps.userAgent ?? (() => navigator.userAgent)
  const store = useSecureStore()

  const state = reactive<SessionState>({
    connected: false,
    errorText: '',
    dataNotice: '',
    booting: true,
    signingIn: false,
  })

  async function showExplanation(
    gatewayUrl: string,
    expectations: ConnectExpectations,
    probe?: GatewayProbeResult | null,
  ): Promise<void> {
    const text = await explainFailure(gatewayUrl, expectations, probe)
    if (text !== null) state.errorText = text
  }

  async function readPairing() {
    try {
      const loaded = await nativeCommands.loadOnboardPairing()
      if (loaded.status === 'ok') return loaded.data
      console.warn('onboard pairing load failed:', loaded.error)
    } catch (error) {
      console.warn('onboard pairing load failed:', error)
    }
    return null
  }

  /** Reconnects with what the last run left behind; ends with `booting` false whatever happens. */
  async function restore(): Promise<void> {
    try {
      // Both reads go out at once: neither waits for the other's round trip.
      const pairingRead = readPairing()
      const loaded = await nativeCommands.loadConfig()
      const config: QuonConfig | null = loaded.status === 'ok' ? loaded.data : null
      if (config) deps.initTheme(config.theme)
      else console.warn('load_config failed:', loaded.status === 'error' ? loaded.error : '')

      const pairing = await pairingRead
      if (pairing) {
        // The layout's first data-service requests read their token from the secure store: its
        // key is derived while the connection is made.
        prewarmSecureStore()
        const profile = pairing.profile || 'default'
        const outcome = await connectWithRetries(
          () => deps.chat.connect(pairing.gatewayUrl, pairing.sessionToken, connectOptions(undefined, profile)),
          pairing.gatewayUrl,
          sleep,
        )
        if (outcome.ok) {
          state.connected = true
        } else {
          console.error('onboard pairing connect failed:', outcome.error)
          await showExplanation(pairing.gatewayUrl, PAIRING_EXPECTATIONS, outcome.probe)
        }
        return
      }

      if (config?.hasAuthToken && config.gatewayUrl) {
        const token = await store.getToken()
        if (!token) return
        const gatewayUrl = config.gatewayUrl
        const outcome = await connectWithRetries(
          () => deps.chat.connect(gatewayUrl, token, connectOptions('gated', config.profile)),
          gatewayUrl,
          sleep,
        )
        if (outcome.ok) {
          state.connected = true
        } else {
          console.error('saved gated session connect failed:', outcome.error)
          await showExplanation(gatewayUrl, GATED_EXPECTATIONS, outcome.probe)
        }
      }
    } catch (error) {
      console.error('session restore failed:', error)
    } finally {
      state.booting = false
    }
  }

  async function readServeState(): Promise<ServeState | string> {
    let loaded
    try {
      loaded = await nativeCommands.loadServeState()
    } catch (error) {
      return `读取本机 serve 状态失败：${errorText(error)}`
    }
    if (loaded.status === 'error') return `读取本机 serve 状态失败：${errorText(loaded.error)}`
    if (!loaded.data) return NO_SERVE_TEXT
    if (!loaded.data.profile) return NO_PROFILE_TEXT
    return loaded.data
  }

  /** Writes what a log-in changes; answers why it could not, or null once saved. */
  async function writeConfig(patch: (current: QuonConfig) => ConfigPatch): Promise<string | null> {
    try {
      const saved = await updateConfig(patch)
      if (saved.status === 'ok') return null
      console.warn('config update after login failed:', saved.error)
      return errorText(saved.error)
    } catch (error) {
      console.warn('config update after login failed:', error)
      return errorText(error)
    }
  }

  async function runLoginLocal(): Promise<void> {
    state.errorText = ''
    state.dataNotice = ''
    const serve = await readServeState()
    if (typeof serve === 'string') {
      state.errorText = serve
      return
    }
    const profile = serve.profile!
    const gatewayUrl = localGatewayUrl(serve)
    try {
      await deps.chat.connect(gatewayUrl, serve.token, connectOptions(undefined, profile))
    } catch (error) {
      console.error('local login connect failed:', error)
      await showExplanation(gatewayUrl, LOCAL_EXPECTATIONS)
      return
    }

    // The layout's first requests go to the local data service, saved or not.
    setLoggedInDataServiceUrl(localDataServiceUrl(serve))
    let saved
    try {
      saved = await nativeCommands.saveOnboardPairing(gatewayUrl, serve.token, profile)
    } catch (error) {
      saved = { status: 'error' as const, error: errorText(error) }
    }
    if (saved.status === 'error') {
      state.connected = true
      state.dataNotice = PERSIST_FAILURE_PREFIX + errorText(saved.error)
      return
    }
    const configFailure = await writeConfig((current) => ({
      gatewayUrl,
      deviceName: current.deviceName || userAgent(),
      displayName: current.displayName || '',
      hasAuthToken: false,
      theme: themeForConfig(deps.themeMode()),
      dataServiceUrl: localDataServiceUrl(serve),
      lastConnectedAt: now().toISOString(),
      profile: undefined,
    }))
    state.dataNotice = persistFailureText(configFailure === null ? [] : [configFailure]) ?? ''
    state.connected = true
  }

  interface DataLogin {
    /** What to tell the user about the data service, or null when the log-in worked. */
    notice: string | null
    /** Why its token or credentials could not be saved on this machine. */
    unsaved: string[]
  }

  /** Stores a secret of the log-in; one the vault could not save still holds for this session. */
  async function storeSecret(name: string, save: () => Promise<void>, unsaved: string[]): Promise<void> {
    try {
      await save()
    } catch (error) {
      console.error(`${name} not stored:`, error)
      unsaved.push(errorText(error))
    }
  }

  async function loginDataService(base: string, username: string, password: string): Promise<DataLogin> {
    const unsaved: string[] = []
    try {
      let login = await nativeCommands.loginDataService(base, username, password)
      for (let retries = 0; login.status === 'error' && retries < DATA_LOGIN_RETRY_DELAYS_MS.length; retries++) {
        // A healthy service that refuses us will keep refusing: that failure is genuine.
        if (await dataServiceHealthy(base)) break
        await sleep(DATA_LOGIN_RETRY_DELAYS_MS[retries]!)
        login = await nativeCommands.loginDataService(base, username, password)
      }
      if (login.status === 'error') {
        const notice = (await dataServiceHealthy(base))
          ? `数据服务登录失败：${errorText(login.error)}`
          : DATA_SERVICE_UNREACHABLE_TEXT
        return { notice, unsaved }
      }
      // Credentials go to the vault only now that they are known to work.
      const token = login.data.token
      if (token !== '') {
        await storeSecret('data_service_token', () => store.setDataToken(token), unsaved)
        await storeSecret('data_service_credentials', () => store.setDataCredentials({ username, password }), unsaved)
      }
      await restartRevisionBridge()
      return { notice: null, unsaved }
    } catch (error) {
      console.error('data service login failed:', error)
      return { notice: DATA_SERVICE_UNREACHABLE_TEXT, unsaved }
    }
  }

  async function loginGateway(form: RemoteLoginForm) {
    try {
      return await nativeCommands.loginPassword(form.url, form.username, form.password)
    } catch (error) {
      return { status: 'error' as const, error: errorText(error) }
    }
  }

  async function runLoginRemote(form: RemoteLoginForm): Promise<void> {
    const derivedDataUrl = form.dataUrl ? form.dataUrl : deriveDataServiceUrl(form.url)
    state.errorText = ''
    state.dataNotice = ''
    const [gateway, data] = await Promise.all([
      loginGateway(form),
      (async () => loginDataService(derivedDataUrl ?? (await dataServiceBaseUrl()), form.username, form.password))(),
    ])
    state.dataNotice = data.notice ?? ''
    if (gateway.status === 'error') {
      state.errorText = gatewayLoginFailureText(errorText(gateway.error))
      return
    }
    const token = gateway.data.token
    const unsaved = [...data.unsaved]
    await storeSecret('gateway token', () => store.setToken(token), unsaved)
    const configFailure = await writeConfig((current) => ({
      gatewayUrl: form.url,
      deviceName: userAgent(),
      displayName: form.username,
      hasAuthToken: true,
      lastConnectedAt: now().toISOString(),
      theme: themeForConfig(deps.themeMode()),
      dataServiceUrl: derivedDataUrl ?? current.dataServiceUrl,
      profile: form.profile,
    }))
    if (configFailure !== null) unsaved.push(configFailure)
    // The session works with what was typed even when none of it could be saved.
    if (derivedDataUrl) setLoggedInDataServiceUrl(derivedDataUrl)
    state.dataNotice = joinNotices(data.notice, persistFailureText(unsaved))
    try {
      await deps.chat.connect(form.url, token, connectOptions('gated', form.profile))
      state.connected = true
    } catch (error) {
      state.errorText = `登录成功但连接失败：${errorText(error)}`
    }
  }

  // A second submit while a log-in is running joins it instead of logging in twice.
  let loginInFlight: Promise<void> | null = null
  function exclusive(run: () => Promise<void>): Promise<void> {
    if (loginInFlight) return loginInFlight
    state.signingIn = true
    const current = run().finally(() => {
      loginInFlight = null
      state.signingIn = false
    })
    loginInFlight = current
    return current
  }

  /** Runs one log-out step; answers why it failed, or null. */
  async function step(name: string, run: () => unknown): Promise<string | null> {
    try {
      const result = await run()
      if (typeof result === 'object' && result !== null && (result as { status?: unknown }).status === 'error') {
        const error = (result as { error: unknown }).error
        console.error(`logout: ${name} failed:`, error)
        return errorText(error)
      }
      return null
    } catch (error) {
      console.error(`logout: ${name} failed:`, error)
      return errorText(error)
    }
  }

  /** Every step runs even when an earlier one fails; the gateway and data-service URLs stay. */
  async function logout(): Promise<void> {
    // What a next start would log in with: the pairing, the vault's secrets and the configuration.
    const unsaved = [
      await step('clear_onboard_pairing', () => nativeCommands.clearOnboardPairing()),
      await step('remove auth_token', () => store.clearToken()),
      await step('remove data_service_token', () => store.clearDataToken()),
      await step('remove data_service_credentials', () => store.clearDataCredentials()),
      await step('updateConfig', () => updateConfig({ hasAuthToken: false, profile: undefined })),
    ].filter((failure) => failure !== null)
    await step('clearInflightTasks', () => clearInflightTasks())
    await step('dropPrefetchedPages', () => dropPrefetchedPages())
    await step('resetRevisionBaseline', () => useRevisionSignal().resetRevisionBaseline())
    await step('revision stream restart', () => restartRevisionBridgeSignedOut())
    await step('chat disconnect', () => deps.chat.disconnect())
    state.connected = false
    state.errorText = unsaved.length === 0 ? '' : logoutIncompleteText([...new Set(unsaved)].join('；'))
    state.dataNotice = ''
  }

  return {
    state,
    restore,
    loginLocal: () => exclusive(runLoginLocal),
    loginRemote: (form: RemoteLoginForm) => exclusive(() => runLoginRemote(form)),
    logout,
  }
}

export type Session = ReturnType<typeof createSession>
