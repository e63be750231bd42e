// The loads the enrolment wizard starts when it opens: the preset sequences, the sender readiness
// and the product-line plan (after the business profile has been checked).
import { nativeCommands } from '../../platform/nativeCommands'
import { errorText } from '../../platform/errorText'
import { generationCounter } from '../../shared/async/generation'
import { businessReadiness, readBusinessProfile } from '../../settings/business/businessProfile'
import { runFailureText } from '../../shared/cliRunText'
import {
  humanizeCliError,
  parseCliErrorEnvelope,
  readableCliError,
  type CliErrorEnvelope,
} from '../../settings/cliErrors'
import { parseMailSettings } from '../../settings/templates/mailSettings'
import type { MailClient } from '../mailClient'
import type { ProductLinePlan, SequenceSummary } from '../mailRecords'
import { PRESET_SEQUENCES } from '../mailVocabulary'
import { emptyPlan, problemOf, type EnrollFlow } from './useEnrollFlow'

export type Readiness = 'unknown' | 'ok' | 'missing' | 'error'
/** The settings panels the wizard sends the user to. */
export type SettingsPanelKey = 'business' | 'profile' | 'llm' | 'templates' | 'credentials'

const PRESET_IDS = new Set(PRESET_SEQUENCES.map((p) => p.id))

/** The engine's preset sequences, in the order the service lists them. */
export async function loadPresets(
  client: Pick<MailClient, 'listSequences'>,
): Promise<{ ok: true; presets: SequenceSummary[] } | { ok: false; error: string }> {
  try {
    const answer = await client.listSequences()
    return { ok: true, presets: answer.sequences.filter((s) => PRESET_IDS.has(s.sequence_id)) }
  } catch (error) {
    return { ok: false, error: errorText(error) }
  }
}

export interface MailReadiness {
  sender: Readiness
  domain: Readiness
  error: string | null
}

const failed = (error: string): MailReadiness => ({ sender: 'error', domain: 'error', error })

export async function readMailReadiness(run = nativeCommands.spawnQuonMailSettings): Promise<MailReadiness> {
  try {
    const answer = await run()
    if (answer.status === 'error') return failed(answer.error)
    if (answer.data.exitCode !== 0) {
      // A failed --json run writes an error envelope: the user reads its message, as in the settings.
      return failed(humanizeCliError(readableCliError(runFailureText(answer.data)), '发件配置读取失败。'))
    }
    // Output that is not JSON at all fails with the parser's own text.
    JSON.parse(answer.data.stdout)
    const parsed = parseMailSettings(answer.data.stdout)
    if (!parsed.ok) return failed('发件配置格式不符合预期（版本可能不匹配）。')
    return {
      sender: parsed.settings.senderReady ? 'ok' : 'missing',
      domain: parsed.settings.domainReady ? 'ok' : 'missing',
      error: null,
    }
  } catch (error) {
    return failed(errorText(error))
  }
}

export type ProductProblem = CliErrorEnvelope

function problemFrom(error: unknown): ProductProblem | null {
  const problem = problemOf(error)
  return problem ? { error_code: problem.error_code, error_source: problem.error_source } : null
}

/**
 * The product-plan load of one wizard: checks the business profile, then reads the product-line
 * plan of the flow's leads. `reset` says whether the choices made for this pass are dropped with the
 * new plan. Only the latest load may land: an older answer arriving late would bring back a plan the
 * service has moved past and take the session's choices with it.
 */
export function productPlanLoader(
  flow: EnrollFlow,
  client: Pick<MailClient, 'productLinePlan'>,
  setProblem: (problem: ProductProblem | null) => void,
  readProfile = readBusinessProfile,
): (reset: boolean) => Promise<void> {
  const loads = generationCounter()
  return async (reset) => {
    const ticket = loads.next()
    const fail = (text: string, problem: ProductProblem | null) => {
      if (!loads.isCurrent(ticket)) return
      flow.setProductLoading(false)
      flow.setProductError(text)
      setProblem(problem)
      flow.setPlan(emptyPlan(), { resetSessionOverrides: reset })
    }
    flow.setProductLoading(true)
    flow.setProductError(null)
    setProblem(null)
    const profile = await readProfile()
    if (profile.status === 'thrown') return fail(profile.message, null)
    if (profile.status === 'failed') {
      const envelope = parseCliErrorEnvelope(profile.text)
      return fail(envelope?.message || profile.text.trim() || '未能读取业务画像。', envelope)
    }
    if (profile.status === 'invalid') return fail('业务画像格式不符合预期（版本可能不匹配）。', null)
    let plan: ProductLinePlan
    try {
      plan = await client.productLinePlan([...flow.leadIds.value])
    } catch (error) {
      return fail(errorText(error), problemFrom(error))
    }
    if (!loads.isCurrent(ticket)) return
    flow.setPlan(plan, { resetSessionOverrides: reset })
    flow.setProductLoading(false)
    const missing = businessReadiness(JSON.stringify(profile.payload))?.missing ?? []
    if (missing.length > 0) flow.setProductError(`业务画像缺少：${missing.join('、')}`)
  }
}
