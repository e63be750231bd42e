import { computed, readonly, ref, shallowRef } from 'vue'
import { nativeCommands } from '../../platform/nativeCommands'
import { classifyCliOutcome } from '../../platform/cliOutcome'
import { errorText } from '../../platform/errorText'
import type { DeploymentRole, InstallError, RoleApplyMode, RoleApplyResult } from '../../platform/records'
import { singleFlight } from '../../shared/async/singleFlight'
import { defineSharedStore } from '../../shared/storeScope'
import { useCliForm, type MachineForm } from '../../shared/cliForm'
import { runOutputText } from '../../shared/cliRunText'

export type InstallRolePhase =
  'idle' | 'checking' | 'deciding' | 'installing' | 'applying' | 'done' | 'needs-repair' | 'failed'

export interface RoleFailure {
  stage: 'install' | 'apply'
  message: string
  hint: string
}

export interface RoleOptionText {
  role: DeploymentRole
  label: string
  description: string
  beginLabel: string
  note: string
}

export interface RoleOption extends RoleOptionText {
  selectedByDefault: boolean
}

export const ROLE_OPTIONS: readonly RoleOptionText[] = [
  {
    role: 'controller',
    label: '主控（含桌面）',
    description: '本机安装 quon 主控组件（命令行 + 两个本机服务）并运行桌面端；数据与服务都在本机。',
    beginLabel: '开始安装',
    note: '安装过程中会从官方发布地址下载 quon 命令行工具并校验签名，随后在本机启动服务。',
  },
  {
    role: 'desktop',
    label: '只装桌面',
    description: '本机只运行桌面端，连接局域网内已装好的主控机（配置与升级在主控机上做）。',
    beginLabel: '确认并继续',
    note: '桌面端作为客户端，连接局域网内已配置好的主控机。',
  },
]

export const INSTALL_ERROR_HINTS: Record<InstallError['code'], string> = {
  'platform-unsupported': '当前平台没有已发布的 quon 命令行工具，请在 macOS（Apple 芯片）或 Windows 上安装。',
  'fetch-failed': '下载失败：请检查网络与代理设置后重试。',
  'manifest-invalid': '安装清单格式异常，已中止安装（请稍后重试，或联系我们确认发布产物）。',
  'signature-failed': '安装包签名校验未通过，已拒绝安装（请联系我们确认发布产物）。',
  'checksum-failed': '安装包校验值不符，已拒绝安装（下载可能被篡改或损坏，请重试）。',
  'write-failed': '写入安装目录失败：请检查磁盘权限与剩余空间后重试。',
}

export const APPLY_FALLBACK_MESSAGE = '服务注册命令未成功执行。'
export const MANUAL_RETRY_PREFIX = '可在命令行手动重试：'

export function roleLabel(role: DeploymentRole): string {
  return ROLE_OPTIONS.find((o) => o.role === role)?.label ?? role
}

/** The options in their fixed order; the machine's present form decides which one is preset. */
export function roleOptionsFor(form: MachineForm | null): RoleOption[] {
  const preset: DeploymentRole = form === 'desktop' ? 'desktop' : 'controller'
  return ROLE_OPTIONS.map((o) => ({ ...o, selectedByDefault: o.role === preset }))
}

export function installFailure(error: InstallError | string): RoleFailure {
  if (typeof error === 'string') return { stage: 'install', message: error, hint: '' }
  return { stage: 'install', message: error.message, hint: INSTALL_ERROR_HINTS[error.code] ?? '' }
}

/** The first step that did not run cleanly fails the apply; later steps only tell the same story. */
export function applyFailure(result: RoleApplyResult): RoleFailure | null {
  for (const step of result.steps) {
    if (classifyCliOutcome(step.outcome) === null) continue
    const message = runOutputText(step.outcome) || APPLY_FALLBACK_MESSAGE
    return { stage: 'apply', message, hint: MANUAL_RETRY_PREFIX + ['quon', ...step.argv].join(' ') }
  }
  return null
}

/** Mode of a retry: a controller whose services failed to register starts them over from scratch. */
export function retryMode(role: DeploymentRole, failure: RoleFailure | null): RoleApplyMode {
  return role === 'controller' && failure?.stage === 'apply' ? 'reinstall' : 'ensure'
}

const TAKEOVER_PHASES: ReadonlySet<InstallRolePhase> = new Set([
  'deciding',
  'installing',
  'applying',
  'done',
  'needs-repair',
  'failed',
])
const DISMISSIBLE_PHASES: ReadonlySet<InstallRolePhase> = new Set(['done', 'needs-repair', 'failed'])

export const useInstallRole = defineSharedStore(() => {
  const phase = ref<InstallRolePhase>('idle')
  const role = ref<DeploymentRole | null>(null)
  const installedPath = ref<string | null>(null)
  const installedVersion = ref<string | null>(null)
  const failure = ref<RoleFailure | null>(null)
  const options = shallowRef<RoleOption[]>(roleOptionsFor(null))
  const switching = ref(false)
  const takesOver = computed(() => TAKEOVER_PHASES.has(phase.value))
  let initialised = false
  let openSettingsRequested = false

  const check = singleFlight(async (): Promise<void> => {
    phase.value = 'checking'
    try {
      const cliForm = useCliForm()
      await cliForm.ensure()
      options.value = roleOptionsFor(cliForm.form.value)
      if (cliForm.controllerDegraded.value) {
        phase.value = 'needs-repair'
        return
      }
      const loaded = await nativeCommands.loadInstallRole()
      if (loaded.status === 'error') console.error('读取角色记录失败（按未记录处理）:', loaded.error)
      const record = loaded.status === 'ok' ? loaded.data : null
      if (record) {
        role.value = record.role
        phase.value = 'idle'
        return
      }
      phase.value = cliForm.form.value === 'desktop' ? 'deciding' : 'idle'
    } catch (error) {
      console.error('首启引导初始化失败:', error)
      phase.value = 'idle'
    }
  })

  /** Installs the command-line program; a failure lands in `failure`. */
  async function install(): Promise<boolean> {
    const result = await nativeCommands.spawnQuonInstallCli()
    if (result.status === 'error') {
      failure.value = installFailure(result.error)
      return false
    }
    installedPath.value = result.data.path
    installedVersion.value = result.data.version
    return true
  }

  async function applyRole(target: DeploymentRole, mode: RoleApplyMode): Promise<boolean> {
    const result = await nativeCommands.spawnQuonApplyRole(target, mode)
    if (result.status === 'error') {
      failure.value = { stage: 'apply', message: errorText(result.error), hint: '' }
      return false
    }
    failure.value = applyFailure(result.data)
    return failure.value === null
  }

  async function saveRecord(target: DeploymentRole): Promise<void> {
    try {
      const saved = await nativeCommands.saveInstallRole({ role: target, chosenAt: new Date().toISOString() })
      if (saved.status === 'error') console.warn('角色记录写入失败（本次流程仍视为成功）：', saved.error)
    } catch (error) {
      console.warn('角色记录写入失败（本次流程仍视为成功）：', error)
    }
  }

  function unexpected(stage: RoleFailure['stage'], error: unknown): void {
    console.error('角色设置异常:', error)
    failure.value = { stage, message: errorText(error), hint: '' }
  }

  const apply = singleFlight(async (target: DeploymentRole, mode: RoleApplyMode): Promise<void> => {
    role.value = target
    failure.value = null
    installedPath.value = null
    installedVersion.value = null
    let stage: RoleFailure['stage'] = 'install'
    try {
      if (target === 'controller') {
        phase.value = 'installing'
        if (!(await install())) {
          phase.value = 'failed'
          return
        }
      }
      stage = 'apply'
      phase.value = 'applying'
      if (!(await applyRole(target, mode))) {
        phase.value = 'failed'
        return
      }
      await saveRecord(target)
      phase.value = 'done'
    } catch (error) {
      unexpected(stage, error)
      phase.value = 'failed'
    }
  })

  const runSwitch = singleFlight(async (target: DeploymentRole): Promise<boolean> => {
    switching.value = true
    role.value = target
    failure.value = null
    let stage: RoleFailure['stage'] = 'install'
    try {
      if (target === 'controller' && !useCliForm().found.value && !(await install())) return false
      stage = 'apply'
      if (!(await applyRole(target, 'reinstall'))) return false
      await saveRecord(target)
      return true
    } catch (error) {
      unexpected(stage, error)
      return false
    } finally {
      switching.value = false
    }
  })

  function init(): Promise<void> {
    if (initialised) return check.inFlight ? check() : Promise.resolve()
    initialised = true
    return check()
  }

  function retry(): Promise<void> {
    if (role.value === null) return Promise.resolve()
    return apply(role.value, retryMode(role.value, failure.value))
  }

  function dismiss(): void {
    if (DISMISSIBLE_PHASES.has(phase.value)) phase.value = 'idle'
  }

  return {
    phase: readonly(phase),
    role: readonly(role),
    installedPath: readonly(installedPath),
    installedVersion: readonly(installedVersion),
    failure: readonly(failure),
    options: readonly(options),
    switching: readonly(switching),
    takesOver,
    init,
    recheck: () => check(),
    chooseRole: (target: DeploymentRole) => apply(target, 'ensure'),
    retry,
    dismiss,
    requestOpenSettings(): void {
      openSettingsRequested = true
    },
    consumeOpenSettingsRequest(): boolean {
      const pending = openSettingsRequested
      openSettingsRequested = false
      return pending
    },
    switchRole: (target: DeploymentRole) => runSwitch(target),
  }
})
