// The decisions on a lead (review and ignore). Each operation resolves to a result and never throws.
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { readAnswer } from '../shared/readAnswer'
import { outcomeUnknown, toErrorView } from '../shared/failureRules'

export type LeadPoster = Pick<DataServiceClient, 'postData'>

const DecisionAnswer = z.object({
  outcome: z.enum(['clear', 'reject', 'still_review']),
  fully_cleared: z.boolean(),
  remaining_flags: z.number(),
})

export type DecisionResult =
  | { ok: true; outcome: 'clear' | 'reject' | 'still_review'; fullyCleared: boolean; remainingFlags: number }
  // Answered 204 or with an empty body: taken, with no settlement said.
  | { ok: true; outcome?: undefined }
  | DecisionFailure
export type PlainResult = { ok: true } | DecisionFailure

/** outcomeUnknown: the write may have acted (cut off, or a success answer that cannot be read). */
export type DecisionFailure = { ok: false; error: string; outcomeUnknown?: boolean }

const LEADS = '/api/v1/leads/'

function failureOf(error: unknown): DecisionFailure {
  const failure: DecisionFailure = { ok: false, error: toErrorView(error).detail }
  if (outcomeUnknown(error)) failure.outcomeUnknown = true
  return failure
}

export function createReviewGateway(poster: LeadPoster = useDataService()) {
  async function decide(endpoint: string, body: Record<string, unknown>): Promise<DecisionResult> {
    let answer: unknown
    try {
      answer = await poster.postData(LEADS + endpoint, body)
    } catch (error) {
      return failureOf(error)
    }
    // Like every other write, one answered without a body succeeded.
    if (answer === null) return { ok: true }
    const parsed = DecisionAnswer.safeParse(answer)
    if (!parsed.success) {
      // A success answer of another shape: the service did act, with an outcome nobody can read.
      return { ok: false, error: `${endpoint} 数据结构不匹配: ${z.prettifyError(parsed.error)}`, outcomeUnknown: true }
    }
    return {
      ok: true,
      outcome: parsed.data.outcome,
      fullyCleared: parsed.data.fully_cleared,
      remainingFlags: parsed.data.remaining_flags,
    }
  }

  return {
    decision: (input: {
      company_id: string
      decision: 'clear' | 'reject' | 'skip'
      target_customer_types?: string[] | null
    }) =>
      decide('review-decision', {
        company_id: input.company_id,
        decision: input.decision,
        target_customer_types: input.target_customer_types ?? null,
      }),
    setCustomerType: (input: { company_id: string; customer_type: string; target_customer_types?: string[] | null }) =>
      decide('review-customer-type', {
        company_id: input.company_id,
        customer_type: input.customer_type,
        target_customer_types: input.target_customer_types ?? null,
      }),
    confirmBusinessType: (input: { company_id: string; target_customer_types?: string[] | null }) =>
      decide('review-business-type-confirm', {
        company_id: input.company_id,
        target_customer_types: input.target_customer_types ?? null,
      }),
    recover: (input: { company_id: string }) => send(poster, 'review-recover', { company_id: input.company_id }),
  }
}

async function send(poster: LeadPoster, endpoint: string, body: Record<string, unknown>): Promise<PlainResult> {
  try {
    await poster.postData(LEADS + endpoint, body)
    return { ok: true }
  } catch (error) {
    return failureOf(error)
  }
}

export function createLeadIgnoreOps(poster: LeadPoster = useDataService()) {
  return {
    ignore: (input: { company_id: string; reason: string }) =>
      send(poster, 'ignore', { company_id: input.company_id, reason: input.reason }),
    recover: (input: { company_id: string }) => send(poster, 'ignore-recover', { company_id: input.company_id }),
  }
}

/** Where a lead stands in review and ignore, as its detail says. */
export const LeadReviewFields = z.object({
  review_state: z.string(),
  needs_review: z.boolean(),
  ignore_reason: z.string().nullable().optional(),
})
export type LeadReviewFields = z.output<typeof LeadReviewFields>

/** Reads where a lead stands now; throws when it cannot be read. */
export function createLeadReviewReader(client: Pick<DataServiceClient, 'fetchView'> = useDataService()) {
  return async (companyId: string): Promise<LeadReviewFields> => {
    const envelope = await client.fetchView('lead_detail', { taskId: companyId })
    return readAnswer(LeadReviewFields, envelope.data, 'lead_detail 数据结构不匹配: ')
  }
}

export const reviewGateway = createReviewGateway()
export const leadIgnoreOps = createLeadIgnoreOps()
export const readLeadReview = createLeadReviewReader()
