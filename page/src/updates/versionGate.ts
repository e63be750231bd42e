import { computed, readonly, ref } from 'vue'
import { nativeCommands } from '../platform/nativeCommands'
import { dataServiceUrlInUse } from '../platform/dataService'
import { errorText } from '../platform/errorText'
import { singleFlight } from '../shared/async/singleFlight'
import { defineSharedStore } from '../shared/storeScope'
import { useCliForm } from '../shared/cliForm'
import { runUpgradeCheck, type VersionVerdict } from './upgradeCommands'

export type Topology = 'same-machine' | 'cross-machine' | 'unknown'
export type VersionGatePhase = 'idle' | 'checking' | 'unavailable' | 'error' | 'mismatch' | 'ok'
export type VerdictSide = 'same-machine' | 'cross-machine'

export interface VersionGateFailure {
  side: VerdictSide
  verdict: VersionVerdict
}

export interface BlockingTexts {
  hint: string
  title: string
  desc: string
}

export const VERSION_GATE_TEXTS = {
  versionsDiffer: {
    hint: '版本不一致：请先在「关于」里升齐版本，再改配置',
    title: '请先升齐版本',
    desc: '本机 quon 命令行工具与桌面端版本不一致，此时改配置会写到与预期不符的环境上。请先在左下角菜单「关于」里检查更新并升齐版本，再回到这里修改配置。',
  },
  desktopTooOld: {
    hint: '桌面端版本低于主控机要求：请升级桌面端应用',
    title: '桌面端版本低于主控机要求',
    desc: '当前桌面端版本低于所连主控机声明的最低兼容版本，改动可能不被主控机接受。请升级桌面端应用（在「关于」里升齐本机 CLI 不会改变桌面端版本）。',
  },
} as const satisfies Record<string, BlockingTexts>

export const VERDICT_SIDE_LABELS: Record<VerdictSide, string> = {
  'same-machine': '本机命令行与桌面端',
  'cross-machine': '与远端主控',
}

const LOOPBACK_HOSTS = new Set(['127.0.0.1', 'localhost', '::1', '[::1]'])

export function dataServiceTopology(url: string): Topology {
  if (url.trim() === '') return 'unknown'
  let host: string
  try {
    host = new URL(url.trim()).hostname.toLowerCase()
  } catch {
    return 'unknown'
  }
  return LOOPBACK_HOSTS.has(host) ? 'same-machine' : 'cross-machine'
}

/** Only a desktop below the remote floor is the desktop's own fault; anything else means versions differ. */
export function blockingTextsFor(failures: readonly VersionGateFailure[]): BlockingTexts | null {
  if (failures.length === 0) return null
  return failures.every((f) => f.side === 'cross-machine')
    ? VERSION_GATE_TEXTS.desktopTooOld
    : VERSION_GATE_TEXTS.versionsDiffer
}

export const useVersionGate = defineSharedStore(() => {
  const phase = ref<VersionGatePhase>('idle')
  const topology = ref<Topology>('unknown')
  const remoteFloor = ref<string | null>(null)
  const failures = ref<VersionGateFailure[]>([])
  const blocked = computed(() => failures.value.length > 0)
  const blockingTexts = computed(() => blockingTextsFor(failures.value))
  let ensured = false

  async function readRemoteFloor(): Promise<void> {
    // The address the session uses, which a log-in whose configuration could not be saved still holds.
    const url = await dataServiceUrlInUse()
    if (url === null) {
      console.warn('版本检查读取配置失败，只比较本机版本')
      topology.value = 'unknown'
      return
    }
    topology.value = dataServiceTopology(url)
    if (topology.value !== 'cross-machine') {
      console.warn(`数据服务拓扑为 ${topology.value}，不取远端最低兼容版本`)
      return
    }
    const probe = await nativeCommands.probeDataService(url)
    if (probe.status === 'ok' && probe.data.healthy && probe.data.minClientVersion) {
      remoteFloor.value = probe.data.minClientVersion
      return
    }
    console.warn('远端数据服务探测未取到最低兼容版本:', probe.status === 'ok' ? probe.data : probe.error)
  }

  const check = singleFlight(async (): Promise<void> => {
    phase.value = 'checking'
    remoteFloor.value = null
    failures.value = []
    try {
      const cliForm = useCliForm()
      await cliForm.ensure()
      if (cliForm.form.value !== 'controller') {
        console.warn('本机没有 quon 命令行工具，无法判定版本是否一致')
        phase.value = 'unavailable'
        return
      }
      if (cliForm.controllerDegraded.value) {
        console.warn('本机 quon 命令行工具不可用，无法判定版本是否一致')
        phase.value = 'unavailable'
        return
      }
      await readRemoteFloor()
      const result = await runUpgradeCheck(remoteFloor.value)
      if (!result.ok) {
        console.error('版本检查失败:', result.error, result.detail)
        phase.value = 'error'
        return
      }
      const verdicts = result.data.version_verdict
      const sides: VersionGateFailure[] = []
      if (verdicts?.same_machine) sides.push({ side: 'same-machine', verdict: verdicts.same_machine })
      if (remoteFloor.value !== null && verdicts?.cross_machine) {
        sides.push({ side: 'cross-machine', verdict: verdicts.cross_machine })
      }
      // A report without verdicts cannot vouch for anything: that is not "ok".
      if (sides.length === 0) {
        console.error('版本检查输出缺少 version_verdict')
        phase.value = 'error'
        return
      }
      failures.value = sides.filter((s) => !s.verdict.ok)
      phase.value = failures.value.length > 0 ? 'mismatch' : 'ok'
    } catch (error) {
      console.error('版本检查异常:', errorText(error))
      phase.value = 'error'
    }
  })

  function ensure(): Promise<void> {
    if (check.inFlight || !ensured) {
      ensured = true
      return check()
    }
    return Promise.resolve()
  }

  return {
    phase: readonly(phase),
    topology: readonly(topology),
    remoteFloor: readonly(remoteFloor),
    failures: readonly(failures),
    blocked,
    blockingTexts,
    ensure,
    refresh: () => check(),
  }
})
