import { computed, readonly, ref, type Ref } from 'vue'
import { defineSharedStore } from '../shared/storeScope'
import type { SettingsPanelId } from './panels'

export type WizardStepId = 'profile' | 'credentials' | 'llm' | 'business' | 'templates' | 'skills' | 'cron'

export interface WizardStep {
  id: WizardStepId
  title: string
  panel: SettingsPanelId
  description: string
}

export const wizardSteps: readonly WizardStep[] = [
  { id: 'profile', title: '选择 profile', panel: 'profile', description: '确定业务归属档位（不存在会创建）。' },
  {
    id: 'credentials',
    title: '账号凭证',
    panel: 'credentials',
    description: '已有凭证可跳过；需要换发时在此换（新 key 明文只显示一次）。',
  },
  {
    id: 'llm',
    title: '配置模型',
    panel: 'llm',
    description: '配好服务商 / 计费模式 / 模型 / 密钥（同时写入平台）。',
  },
  {
    id: 'business',
    title: '业务画像',
    panel: 'business',
    description: '公司信息、产品线与目标市场 / 客户类型（作为拓客默认值，确认后生效）。',
  },
  {
    id: 'templates',
    title: '开发信模板',
    panel: 'templates',
    description: '检查开发信模板用当前画像的渲染效果；可编辑或恢复内置（只影响新入列）。',
  },
  { id: 'skills', title: '启用 Skills', panel: 'skills', description: '按需启停本档位的 skill。' },
  { id: 'cron', title: '定时任务', panel: 'cron', description: '确认 watchdog cron 项的调度 / 投递方式 / 启停。' },
]

export const WIZARD_DONE_KEY = 'quon.settings.wizard.done'
export const WIZARD_SKIPPED_KEY = 'quon.settings.wizard.skipped'

const stepIds = new Set<string>(wizardSteps.map((s) => s.id))

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage
  } catch {
    return null
  }
}

/** The stored list of step ids; anything unreadable or foreign counts as nothing. */
export function readStepList(key: string): WizardStepId[] {
  const store = storage()
  if (!store) return []
  try {
    const raw = store.getItem(key)
    if (raw === null) return []
    const parsed: unknown = JSON.parse(raw)
    if (!Array.isArray(parsed)) return []
    return parsed.filter((id): id is WizardStepId => typeof id === 'string' && stepIds.has(id))
  } catch (error) {
    console.warn('向导进度读取失败（按未开始处理）:', error)
    return []
  }
}

function writeStepList(key: string, ids: readonly WizardStepId[]): void {
  const store = storage()
  if (!store) return
  try {
    store.setItem(key, JSON.stringify(ids))
  } catch (error) {
    console.warn('向导进度持久化失败（本次会话内仍有效）:', error)
  }
}

export const useSettingsWizard = defineSharedStore(() => {
  const done: Ref<WizardStepId[]> = ref(readStepList(WIZARD_DONE_KEY))
  const skipped: Ref<WizardStepId[]> = ref(readStepList(WIZARD_SKIPPED_KEY))

  const persist = (first: 'done' | 'skipped') => {
    const write = {
      done: () => writeStepList(WIZARD_DONE_KEY, done.value),
      skipped: () => writeStepList(WIZARD_SKIPPED_KEY, skipped.value),
    }
    write[first]()
    write[first === 'done' ? 'skipped' : 'done']()
  }

  const isDone = (id: WizardStepId) => done.value.includes(id)
  const isSkipped = (id: WizardStepId) => skipped.value.includes(id)

  return {
    done: readonly(done),
    skipped: readonly(skipped),
    progress: computed(() => ({ done: done.value.length, skipped: skipped.value.length, total: wizardSteps.length })),
    currentStepId: computed(() => wizardSteps.find((s) => !isDone(s.id) && !isSkipped(s.id))?.id ?? null),
    isDone,
    isSkipped,
    markDone(id: WizardStepId): void {
      if (isDone(id)) return
      done.value = [...done.value, id]
      skipped.value = skipped.value.filter((s) => s !== id)
      persist('done')
    },
    markSkipped(id: WizardStepId): void {
      if (isSkipped(id)) return
      skipped.value = [...skipped.value, id]
      done.value = done.value.filter((s) => s !== id)
      persist('skipped')
    },
    unmark(id: WizardStepId): void {
      done.value = done.value.filter((s) => s !== id)
      skipped.value = skipped.value.filter((s) => s !== id)
      persist('done')
    },
    reset(): void {
      done.value = []
      skipped.value = []
      persist('done')
    },
  }
})
