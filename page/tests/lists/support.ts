// A fake bridge whose data service answers views and raw paths from the test's handlers.
import { defaultConfig, installFakeBridge, installFakeVault, type FakeBridge } from '../fakeBridge'

export function envelope(type: string, data: unknown, extra: { stale?: boolean; stale_since?: string | null } = {}) {
  return { type, generated_at: '2026-12-16T10:00:00+08:00', data, stale: false, stale_since: null, ...extra }
}

/** A promise the test resolves later, to hold an answer back. */
export function deferred<T>() {
  let resolve!: (value: T) => void
  let reject!: (error: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

export function installDataServiceBridge(handlers: {
  view?: (args: { viewType: string; query: string | null; taskId: string | null }) => unknown
  raw?: (path: string) => unknown
}): FakeBridge {
  const fake = installFakeBridge({
    load_config: () => defaultConfig,
    revision_stream_restart: () => null,
    fetch_data_view: (args) =>
      handlers.view?.(args as { viewType: string; query: string | null; taskId: string | null }) ?? null,
    get_data_service_raw: async (args) => {
      const answer = await handlers.raw?.(args.path as string)
      return typeof answer === 'string' ? answer : JSON.stringify(answer ?? null)
    },
  })
  installFakeVault(fake, { data_service_token: 'ds-token' })
  return fake
}

/** The queries the page sent for a view type, in order. */
export function viewQueries(fake: FakeBridge, viewType: string): (string | null)[] {
  return fake
    .callsOf('fetch_data_view')
    .filter((a) => a.viewType === viewType)
    .map((a) => a.query as string | null)
}
