import { readonly, ref, shallowRef } from 'vue'
import { singleFlight } from '../shared/async/singleFlight'
import { defineSharedStore } from '../shared/storeScope'
import { errorText } from '../platform/errorText'
import { runUpgradeAll, runUpgradeCheck, type UpgradeCheckReport } from './upgradeCommands'
import { useVersionGate } from './versionGate'

export type PlatformCheckPhase = 'idle' | 'checking' | 'checked' | 'error'
export type PlatformUpgradePhase = 'idle' | 'running' | 'done' | 'error'

export const usePlatformCheck = defineSharedStore(() => {
  const phase = ref<PlatformCheckPhase>('idle')
  const upgradePhase = ref<PlatformUpgradePhase>('idle')
  const checkData = shallowRef<UpgradeCheckReport | null>(null)
  const errorCode = ref<string | null>(null)
  const errorDetail = ref<string | null>(null)
  const upgradeMessage = ref<string | null>(null)

  const check = singleFlight(async (): Promise<void> => {
    upgradePhase.value = 'idle'
    upgradeMessage.value = null
    phase.value = 'checking'
    errorCode.value = null
    errorDetail.value = null
    const result = await runUpgradeCheck(useVersionGate().remoteFloor.value)
    if (result.ok) {
      checkData.value = result.data
      phase.value = 'checked'
      return
    }
    console.error('平台版本检查失败:', result.error, result.detail)
    errorCode.value = result.error
    errorDetail.value = result.detail || null
    phase.value = 'error'
  })

  const upgradeAll = singleFlight(async (): Promise<void> => {
    upgradePhase.value = 'running'
    const result = await runUpgradeAll()
    if (!result.ok) {
      console.error('平台组件升级失败:', result.error, result.detail)
      upgradeMessage.value = result.detail || null
      upgradePhase.value = 'error'
      return
    }
    upgradeMessage.value = result.output || null
    upgradePhase.value = 'done'
    // The versions have moved: refresh the shown report, but never turn a finished upgrade into an error.
    try {
      const after = await runUpgradeCheck(useVersionGate().remoteFloor.value)
      if (after.ok) checkData.value = after.data
    } catch (error) {
      console.warn('升级后复查失败:', errorText(error))
    }
  })

  return {
    phase: readonly(phase),
    upgradePhase: readonly(upgradePhase),
    checkData: readonly(checkData),
    errorCode: readonly(errorCode),
    errorDetail: readonly(errorDetail),
    upgradeMessage: readonly(upgradeMessage),
    check: () => check(),
    upgradeAll: () => upgradeAll(),
  }
})
