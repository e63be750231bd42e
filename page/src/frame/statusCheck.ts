import { nativeCommands } from '../platform/nativeCommands'
import { dataServiceUrlInUse } from '../platform/dataService'
import { useSecureStore } from '../platform/secureStore'
import { DEFAULT_DATA_SERVICE_URL } from '../platform/settings'
import { errorText } from '../platform/errorText'
import { transportFailureText } from '../platform/transportFailure'
import type { ConnectionState } from '../chat/connection/rpcClient'
import type { ApiAuth } from '../chat/session/useGatewayChat'

export const CONNECTION_STATE_TEXT: Record<ConnectionState, string> = {
  idle: '未连接',
  connecting: '连接中',
  open: '已连接',
  closed: '已断开',
  error: '连接异常',
}

export interface DataServiceCheck {
  /** The address in use, or null when the configuration could not be read. */
  url: string | null
  healthy: boolean
  error: string | null
  loggedIn: boolean
}

/** Whether the user counts as logged in to the data service for this gateway session. */
export async function loggedInToDataService(auth: ApiAuth | null): Promise<boolean> {
  if (!auth) return false
  // A loopback session reads the local service without credentials of its own.
  if (auth.mode === 'loopback') return true
  const store = useSecureStore()
  try {
    if (await store.getDataToken()) return true
    return (await store.getDataCredentials()) !== null
  } catch {
    return false
  }
}

export async function checkDataService(auth: ApiAuth | null): Promise<DataServiceCheck> {
  const url = await dataServiceUrlInUse()
  const readable = (text: string | null) => (text === null ? null : (transportFailureText(text) ?? text))
  const probe = async (): Promise<{ healthy: boolean; error: string | null }> => {
    try {
      const answer = await nativeCommands.probeDataService(url ?? DEFAULT_DATA_SERVICE_URL)
      if (answer.status === 'error') return { healthy: false, error: readable(errorText(answer.error)) }
      return { healthy: answer.data.healthy, error: readable(answer.data.error) }
    } catch (error) {
      return { healthy: false, error: readable(errorText(error)) }
    }
  }
  const [probed, loggedIn] = await Promise.all([probe(), loggedInToDataService(auth)])
  return { url, ...probed, loggedIn }
}
