import { computed, readonly, ref } from 'vue'
import { nativeCommands } from '../platform/nativeCommands'
import { singleFlight } from './async/singleFlight'
import { defineSharedStore } from './storeScope'

export type MachineForm = 'controller' | 'desktop'

export const useCliForm = defineSharedStore(() => {
  const form = ref<MachineForm | null>(null)
  const cliPath = ref<string | null>(null)
  const found = ref(false)
  const controllerDegraded = ref(false)
  const isDesktopOnly = computed(() => form.value === 'desktop')

  const ensure = singleFlight(async (): Promise<void> => {
    try {
      const info = await nativeCommands.spawnQuonCliForm()
      form.value = info.form
      cliPath.value = info.path
      found.value = info.found
      controllerDegraded.value = info.form === 'controller' && !info.found
    } catch (error) {
      // Unknown form: act as a controller with nothing missing, so nothing is hidden wrongly.
      console.warn('本机形态查询失败（保守按主控机形态处理，不裁面）:', error)
      form.value = 'controller'
      cliPath.value = null
      found.value = false
      controllerDegraded.value = false
    }
  })

  return {
    form: readonly(form),
    cliPath: readonly(cliPath),
    found: readonly(found),
    controllerDegraded: readonly(controllerDegraded),
    isDesktopOnly,
    ensure: () => ensure(),
  }
})
