import { readonly, ref } from 'vue'
import { z } from '../platform/zodSetup'
import { nativeCommands } from '../platform/nativeCommands'
import { useDataService } from '../platform/dataService'
import { DataViewError } from '../platform/dataViewError'
import { CITATION_JUDGE_PROVIDER } from '../platform/settings'
import { singleFlight } from './async/singleFlight'
import { defineSharedStore } from './storeScope'
import { useCliForm } from './cliForm'

export const CONSENT_PATH = '/api/v1/settings/citation-consent'
export const DEFAULT_CONSENT_DOC_VERSION = '2026-10-25-v1'
export const CONSENT_CHANNEL = 'desktop_master'

export const consentTexts = {
  title: '报告增强核验',
  optInTitle: '开启报告增强核验（可选）',
  consented: '已同意',
  notConsented: '未同意',
  desktopOnlyNote: '本机是纯桌面客户端，同意与撤回请在主控机上修改。',
  explanation: [
    '开启后，每份背调报告中的事实条目会经过 AI 语义核验，在报告中标注「证据部分支撑」「证据未支持」「证据未覆盖」，帮助你识别证据不足的结论。核验只做标注，不会自动修改报告结论或评分。',
    `为此，系统会将报告中的事实摘要与其来源摘录发送给我们的判断服务供应商${CITATION_JUDGE_PROVIDER}（美国托管）进行核验。发送内容不包含联系人个人信息（邮箱、电话已自动清除），也不用于对方模型训练（以供应商书面条款为准）。`,
    '你可以随时在「设置 → 报告增强核验」中关闭；关闭后新生成的报告不再进行核验，已生成报告不变。',
  ],
} as const

/** "同意状态读取失败" with the detail, as every user of the store shows it. */
export function consentLoadFailureText(detail: string): string {
  return detail === '' ? '同意状态读取失败。' : `同意状态读取失败：${detail}`
}

export const CitationConsentStateSchema = z.strictObject({
  consented: z.boolean(),
  consent_doc_version: z.string().nullable(),
  consented_at: z.string().nullable(),
  consented_by: z.string().nullable(),
  channel: z.string().nullable(),
})
export type CitationConsentState = z.infer<typeof CitationConsentStateSchema>
export type ConsentPhase = 'idle' | 'loading' | 'ready' | 'error'

class ConsentFailure {
  constructor(
    readonly code: string,
    readonly detail: string,
  ) {}
}

function asFailure(error: unknown): ConsentFailure {
  if (error instanceof ConsentFailure) return error
  if (error instanceof DataViewError) return new ConsentFailure(error.kind, error.detail)
  return new ConsentFailure('upstream', error instanceof Error ? error.message : String(error))
}

function readState(answer: unknown): CitationConsentState {
  const parsed = CitationConsentStateSchema.safeParse(answer)
  if (!parsed.success) throw new ConsentFailure('output-unparseable', '')
  return parsed.data
}

export const useCitationConsent = defineSharedStore(() => {
  const phase = ref<ConsentPhase>('idle')
  const state = ref<CitationConsentState | null>(null)
  const errorDetail = ref('')
  const saving = ref(false)
  let writer: Promise<string> | null = null

  function writerIdentity(): Promise<string> {
    writer ??= (async () => {
      try {
        const loaded = await nativeCommands.loadConfig()
        if (loaded.status === 'ok' && loaded.data.deviceName !== '') return `desktop:${loaded.data.deviceName}`
      } catch {
        // An unreadable configuration still leaves a usable identity.
      }
      return 'desktop'
    })()
    return writer
  }

  const runLoad = singleFlight(async (): Promise<void> => {
    phase.value = 'loading'
    try {
      state.value = readState(await useDataService().getData(CONSENT_PATH))
      errorDetail.value = ''
      phase.value = 'ready'
    } catch (error) {
      errorDetail.value = asFailure(error).detail
      phase.value = 'error'
    }
  })

  function load(): Promise<void> {
    void useCliForm().ensure()
    return runLoad()
  }

  async function save(consented: boolean): Promise<boolean> {
    if (saving.value) return false
    saving.value = true
    try {
      const body = {
        consented,
        consent_doc_version: state.value?.consent_doc_version ?? DEFAULT_CONSENT_DOC_VERSION,
        consented_by: await writerIdentity(),
        channel: CONSENT_CHANNEL,
      }
      state.value = readState(await useDataService().putData(CONSENT_PATH, body))
      errorDetail.value = ''
      return true
    } catch (error) {
      errorDetail.value = asFailure(error).detail
      return false
    } finally {
      saving.value = false
    }
  }

  return {
    phase: readonly(phase),
    state: readonly(state),
    errorDetail: readonly(errorDetail),
    saving: readonly(saving),
    load,
    save,
  }
})
