import { readonly, ref } from 'vue'
import { process_, resources, updater, type DownloadEvent } from '../platform/plugins'
import { singleFlight } from '../shared/async/singleFlight'
import { defineSharedStore } from '../shared/storeScope'

export type AppUpdatePhase = 'idle' | 'checking' | 'up-to-date' | 'available' | 'downloading' | 'ready' | 'error'

export interface PendingUpdate {
  version: string
  body: string | null
}

/** Percent of a download, or null while the total is unknown. */
export function downloadPercent(received: number, total: number | null): number | null {
  if (total === null || total <= 0) return null
  return Math.min(100, Math.round((received * 100) / total))
}

export const useAppUpdater = defineSharedStore(() => {
  const phase = ref<AppUpdatePhase>('idle')
  const pendingUpdate = ref<PendingUpdate | null>(null)
  const progress = ref<number | null>(null)
  // The plug-in's handle of the found update; kept out of the reactive state.
  let handle: number | null = null
  // Whether someone waiting on the running check wants its failure shown.
  let loud = false

  function release(rid: number): void {
    resources.close(rid).catch((error: unknown) => console.warn('释放旧的更新句柄失败:', error))
  }

  const runCheck = singleFlight(async (): Promise<void> => {
    phase.value = 'checking'
    try {
      const found = await updater.check()
      if (handle !== null) release(handle)
      handle = null
      if (!found) {
        pendingUpdate.value = null
        phase.value = 'up-to-date'
        return
      }
      handle = found.rid
      pendingUpdate.value = { version: found.version, body: found.body ?? null }
      phase.value = 'available'
    } catch (error) {
      if (loud) {
        console.error('手动更新检查失败:', error)
        phase.value = 'error'
      } else {
        console.warn('启动更新检查失败（静默回 idle）:', error)
        phase.value = 'idle'
      }
    } finally {
      loud = false
    }
  })

  // A check now would drop the update being fetched or already fetched.
  const busy = () => phase.value === 'downloading' || phase.value === 'ready'

  function startupCheck(): Promise<void> {
    return busy() ? Promise.resolve() : runCheck()
  }

  function manualCheck(): Promise<void> {
    if (busy()) return Promise.resolve()
    loud = true
    return runCheck()
  }

  async function download(): Promise<void> {
    if (phase.value !== 'available' || handle === null) return
    const rid = handle
    phase.value = 'downloading'
    progress.value = null
    let total: number | null = null
    let received = 0
    const onEvent = (event: DownloadEvent) => {
      if (event.event === 'Started') {
        total = event.data.contentLength ?? null
        received = 0
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength
        const percent = downloadPercent(received, total)
        if (percent !== null) progress.value = percent
      }
    }
    try {
      await updater.download(rid, onEvent)
      phase.value = 'ready'
    } catch (error) {
      console.error('更新下载失败:', error)
      progress.value = null
      phase.value = 'error'
    }
  }

  const installAndRelaunch = singleFlight(async (): Promise<void> => {
    if (phase.value !== 'ready' || handle === null) return
    const rid = handle
    try {
      await updater.install(rid)
      handle = null
      release(rid)
      await process_.restart()
    } catch (error) {
      console.error('更新安装/重启失败:', error)
      phase.value = 'error'
    }
  })

  return {
    phase: readonly(phase),
    pendingUpdate: readonly(pendingUpdate),
    progress: readonly(progress),
    startupCheck,
    manualCheck,
    download,
    installAndRelaunch: () => installAndRelaunch(),
  }
})
