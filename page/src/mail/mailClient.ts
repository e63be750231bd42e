// One request function per mail endpoint of the data service; every answer is checked before use.
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { percentEncode } from '../shared/percentEncode'
import { readAnswer } from '../shared/readAnswer'
import {
  EnrollResult,
  MemberMessages,
  MessageEditResult,
  OutboxAnswer,
  PreviewResult,
  ProductLinePlan,
  RemoveMemberResult,
  RepliesAnswer,
  SavedPreviewEdits,
  SequenceDetail,
  SequenceList,
  SequenceToggleResult,
  TaskProductLinesResult,
} from './mailRecords'

export type MailTransport = Pick<DataServiceClient, 'getData' | 'postData' | 'patchData' | 'putData'>

const API = '/api/v1/'

export interface StartPreviewOptions {
  leadIds: string[]
  sequenceId: string
  productLineByTaskId?: Record<string, string>
  reuseFromToken?: string
  allowRecontact?: boolean
  allowRoleAddress?: boolean
}

export interface PreviewOverride {
  lead_id: string
  step: number
  subject?: string
  body?: string
}

/** The body of a preview request: optional keys only when given, switches only when on. */
export function previewRequestBody(options: StartPreviewOptions): Record<string, unknown> {
  const body: Record<string, unknown> = { lead_ids: options.leadIds, sequence_id: options.sequenceId }
  if (options.productLineByTaskId !== undefined) body.product_line_by_task_id = options.productLineByTaskId
  if (options.reuseFromToken !== undefined) body.reuse_from_token = options.reuseFromToken
  if (options.allowRecontact) body.allow_recontact = true
  if (options.allowRoleAddress) body.allow_role_address = true
  return body
}

export function outboxQuery(companyId: string | undefined, offset: number, limit: number): string {
  const parts = companyId ? [`company_id=${percentEncode(companyId)}`] : []
  parts.push(`offset=${offset}`, `limit=${limit}`)
  return parts.join('&')
}

export function repliesQuery(companyId: string | undefined, limit: number): string {
  const parts = companyId ? [`company_id=${percentEncode(companyId)}`] : []
  parts.push(`limit=${limit}`)
  return parts.join('&')
}

function only<T extends object>(value: T): Partial<T> {
  return Object.fromEntries(Object.entries(value).filter(([, v]) => v !== undefined)) as Partial<T>
}

const PreviewStarted = z.object({ preview_token: z.string().min(1) })

export function createMailClient(transport: MailTransport = useDataService()) {
  // The label names the request as sent, with the identifiers as given (not encoded).
  async function get<S extends z.ZodType>(path: string, label: string, schema: S): Promise<z.output<S>> {
    return readAnswer(schema, await transport.getData(API + path), `${label} 数据结构不匹配: `)
  }
  async function post<S extends z.ZodType>(path: string, body: unknown, schema: S): Promise<z.output<S>> {
    return readAnswer(schema, await transport.postData(API + path, body), `${path} 数据结构不匹配: `)
  }
  // A write answered with no body (204) succeeded; it just says nothing more.
  async function write<S extends z.ZodType>(path: string, body: unknown, schema: S): Promise<z.output<S> | null> {
    const answer = await transport.postData(API + path, body)
    return answer === null ? null : readAnswer(schema, answer, `${path} 数据结构不匹配: `)
  }

  return {
    listSequences: () => get('mail/sequences', 'mail/sequences', SequenceList),

    sequenceDetail: (sequenceId: string) =>
      get(
        `mail/sequences?sequence_id=${percentEncode(sequenceId)}`,
        `mail/sequences?sequence_id=${sequenceId}`,
        SequenceDetail,
      ),

    memberSteps: (sequenceId: string, leadId: string) =>
      get(
        `mail/sequence/messages?sequence_id=${percentEncode(sequenceId)}&lead_id=${percentEncode(leadId)}`,
        `mail/sequence/messages?sequence_id=${sequenceId}&lead_id=${leadId}`,
        MemberMessages,
      ),

    editMessage: (messageId: number, change: { subject?: string; body?: string }) =>
      write('mail/message/edit', { message_id: messageId, ...only(change) }, MessageEditResult),

    pauseSequence: (sequenceId: string) =>
      write('mail/sequence/pause', { sequence_id: sequenceId }, SequenceToggleResult),

    resumeSequence: (sequenceId: string) =>
      write('mail/sequence/resume', { sequence_id: sequenceId }, SequenceToggleResult),

    removeMember: (sequenceId: string, leadId: string, suppress: boolean) =>
      write(
        'mail/sequence/remove-lead',
        suppress
          ? { sequence_id: sequenceId, lead_id: leadId, suppress: true }
          : { sequence_id: sequenceId, lead_id: leadId },
        RemoveMemberResult,
      ),

    outbox: (options: { companyId?: string; offset?: number; limit?: number } = {}) =>
      get(
        `mail/outbox?${outboxQuery(options.companyId, options.offset ?? 0, options.limit ?? 50)}`,
        'mail/outbox',
        OutboxAnswer,
      ),

    replies: (options: { companyId?: string; limit?: number } = {}) =>
      get(`mail/replies?${repliesQuery(options.companyId, options.limit ?? 50)}`, 'mail/replies', RepliesAnswer),

    productLinePlan: (leadIds: string[]) => post('mail/product-line-plan', { lead_ids: leadIds }, ProductLinePlan),

    async saveTaskProductLines(taskIds: string[], productLineId: string) {
      const answer = await transport.putData(`${API}mail/task-product-lines`, {
        task_ids: taskIds,
        product_line_id: productLineId,
      })
      if (answer === null) return null
      return readAnswer(TaskProductLinesResult, answer, 'mail/task-product-lines 数据结构不匹配: ')
    },

    async startPreview(options: StartPreviewOptions): Promise<{ preview_token: string }> {
      const answer = await transport.postData(`${API}mail/preview`, previewRequestBody(options))
      const parsed = PreviewStarted.safeParse(answer)
      if (!parsed.success) throw new Error('mail/preview 响应缺 preview_token')
      return parsed.data
    },

    previewState: (token: string) =>
      get(`mail/preview/${percentEncode(token)}`, `mail/preview/${token}`, PreviewResult),

    async savePreviewEdits(token: string, overrides: PreviewOverride[], payloadRevision: number) {
      const answer = await transport.patchData(`${API}mail/preview/${percentEncode(token)}/messages`, {
        payload_revision: payloadRevision,
        overrides: overrides.map((o) => only(o)),
      })
      if (answer === null) return null
      return readAnswer(SavedPreviewEdits, answer, `mail/preview/${token}/messages 数据结构不匹配: `)
    },

    enroll: (token: string, payloadRevision: number) =>
      write('mail/enroll', { preview_token: token, payload_revision: payloadRevision }, EnrollResult),
  }
}

export type MailClient = ReturnType<typeof createMailClient>

let shared: MailClient | null = null

/** The page's mail client over the shared data-service client. */
export function useMailClient(): MailClient {
  shared ??= createMailClient()
  return shared
}
