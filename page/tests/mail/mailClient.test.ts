import { describe, expect, it, vi } from 'vitest'
import { createMailClient, type MailTransport } from '../../src/mail/mailClient'

function transport(answer: unknown = {}) {
  const calls: { method: string; path: string; body?: unknown }[] = []
  const reply = (method: string) =>
    vi.fn(async (path: string, body?: unknown) => {
      calls.push(body === undefined ? { method, path } : { method, path, body })
      return typeof answer === 'function' ? (answer as (p: string) => unknown)(path) : answer
    })
  const t: MailTransport = {
    getData: reply('GET'),
    postData: reply('POST'),
    patchData: reply('PATCH'),
    putData: reply('PUT'),
  }
  return { t, calls }
}

const summary = {
  sequence_id: 'standard-4step',
  name: 'standard',
  total_members: 3,
  status_counts: { active: 1, paused: 0, completed: 2, aborted: 0 },
}

const previewMessage = { lead_id: 'c1', step: 1, subject: 'Hi', body: 'Hello', target_language: 'en' }
const preview = {
  preview_token: 'tok/1',
  status: 'completed',
  sequence_id: 'standard-4step',
  messages: [previewMessage],
}

describe('mail client requests', () => {
  it.each([
    [
      'outbox without a company',
      (c: ReturnType<typeof createMailClient>) => c.outbox(),
      'GET',
      '/api/v1/mail/outbox?offset=0&limit=50',
    ],
    [
      'outbox of "a b"',
      (c: ReturnType<typeof createMailClient>) => c.outbox({ companyId: 'a b', limit: 100 }),
      'GET',
      '/api/v1/mail/outbox?company_id=a%20b&offset=0&limit=100',
    ],
    [
      'outbox with an empty company',
      (c: ReturnType<typeof createMailClient>) => c.outbox({ companyId: '', offset: 20 }),
      'GET',
      '/api/v1/mail/outbox?offset=20&limit=50',
    ],
    [
      'replies of a company',
      (c: ReturnType<typeof createMailClient>) => c.replies({ companyId: 'c/1' }),
      'GET',
      '/api/v1/mail/replies?company_id=c%2F1&limit=50',
    ],
    [
      'sequence detail',
      (c: ReturnType<typeof createMailClient>) => c.sequenceDetail('seq 1&x'),
      'GET',
      '/api/v1/mail/sequences?sequence_id=seq%201%26x',
    ],
    [
      'member steps',
      (c: ReturnType<typeof createMailClient>) => c.memberSteps('s', 'l?1'),
      'GET',
      '/api/v1/mail/sequence/messages?sequence_id=s&lead_id=l%3F1',
    ],
    [
      'preview state',
      (c: ReturnType<typeof createMailClient>) => c.previewState('tok/1'),
      'GET',
      '/api/v1/mail/preview/tok%2F1',
    ],
  ])('sends %s as %s %s', async (_name, call, method, path) => {
    const { t, calls } = transport(() => ({}))
    await call(createMailClient(t)).catch(() => undefined)
    expect(calls[0]).toMatchObject({ method, path })
  })

  it.each([
    [
      'only the given fields of a message edit',
      (c: ReturnType<typeof createMailClient>) => c.editMessage(7, { body: 'b' }),
      { message_id: 7, body: 'b' },
    ],
    [
      'a removal without suppress',
      (c: ReturnType<typeof createMailClient>) => c.removeMember('s', 'l', false),
      { sequence_id: 's', lead_id: 'l' },
    ],
    [
      'a removal with suppress',
      (c: ReturnType<typeof createMailClient>) => c.removeMember('s', 'l', true),
      { sequence_id: 's', lead_id: 'l', suppress: true },
    ],
    [
      'a preview with switches off',
      (c: ReturnType<typeof createMailClient>) =>
        c.startPreview({ leadIds: ['a'], sequenceId: 's', allowRecontact: false }),
      { lead_ids: ['a'], sequence_id: 's' },
    ],
    [
      'a preview with every option',
      (c: ReturnType<typeof createMailClient>) =>
        c.startPreview({
          leadIds: ['a'],
          sequenceId: 's',
          productLineByTaskId: { t1: 'pl1' },
          reuseFromToken: 'old',
          allowRecontact: true,
          allowRoleAddress: true,
        }),
      {
        lead_ids: ['a'],
        sequence_id: 's',
        product_line_by_task_id: { t1: 'pl1' },
        reuse_from_token: 'old',
        allow_recontact: true,
        allow_role_address: true,
      },
    ],
    [
      'preview edits with only the given fields',
      (c: ReturnType<typeof createMailClient>) => c.savePreviewEdits('t', [{ lead_id: 'a', step: 1, subject: 'S' }], 4),
      { payload_revision: 4, overrides: [{ lead_id: 'a', step: 1, subject: 'S' }] },
    ],
  ])('sends %s', async (_name, call, body) => {
    const { t, calls } = transport({ preview_token: 'p' })
    await call(createMailClient(t)).catch(() => undefined)
    expect(calls[0]!.body).toStrictEqual(body)
    expect(Object.keys(calls[0]!.body as object)).toEqual(Object.keys(body))
  })
})

describe('mail client answers', () => {
  it('fills the defaults of sequence summaries that lack rhythm, intervals and templates', async () => {
    const { t } = transport({ sequences: [summary] })
    const { sequences } = await createMailClient(t).listSequences()
    expect(sequences[0]).toMatchObject({ rhythm: '', step_intervals: [], step_templates: [], last_step_sent_at: null })
  })

  it('rejects a whole preview when one message is not in English', async () => {
    const { t } = transport({
      ...preview,
      messages: [previewMessage, { ...previewMessage, step: 2, target_language: 'de' }],
    })
    await expect(createMailClient(t).previewState('tok/1')).rejects.toThrow(/^mail\/preview\/tok\/1 数据结构不匹配: /)
  })

  it('reads a preview with the record defaults', async () => {
    const { t } = transport({
      ...preview,
      excluded: {
        needs_review: 1,
        no_email: 2,
        contacted: 0,
        recontactable: 0,
        suppressed: 0,
        rejected: 0,
        bounced: 0,
        other: 0,
        unknown: 0,
      },
    })
    const state = await createMailClient(t).previewState('tok/1')
    expect(state).toMatchObject({
      payload_revision: 0,
      quota: { today_sent: 0 },
      excluded: { needs_review: 1, ignored: 0 },
      excluded_leads: { ignored: [] },
    })
  })

  it.each([
    [
      'sequence detail',
      (c: ReturnType<typeof createMailClient>) => c.sequenceDetail('a b'),
      'mail/sequences?sequence_id=a b 数据结构不匹配: ',
    ],
    [
      'member steps',
      (c: ReturnType<typeof createMailClient>) => c.memberSteps('s 1', 'l/2'),
      'mail/sequence/messages?sequence_id=s 1&lead_id=l/2 数据结构不匹配: ',
    ],
    [
      'outbox',
      (c: ReturnType<typeof createMailClient>) => c.outbox({ companyId: 'x' }),
      'mail/outbox 数据结构不匹配: ',
    ],
    ['enrolment', (c: ReturnType<typeof createMailClient>) => c.enroll('t', 1), 'mail/enroll 数据结构不匹配: '],
    [
      'product lines',
      (c: ReturnType<typeof createMailClient>) => c.saveTaskProductLines(['t'], 'p'),
      'mail/task-product-lines 数据结构不匹配: ',
    ],
    [
      'edits',
      (c: ReturnType<typeof createMailClient>) => c.savePreviewEdits('k', [], 1),
      'mail/preview/k/messages 数据结构不匹配: ',
    ],
  ])('names a mismatched %s answer by its raw path', async (_name, call, prefix) => {
    const { t } = transport({ unexpected: true })
    const error = await call(createMailClient(t)).catch((e: Error) => e)
    expect((error as Error).message.startsWith(prefix)).toBe(true)
  })

  it.each([
    ['a message edit', (c: ReturnType<typeof createMailClient>) => c.editMessage(1, { body: 'x' })],
    ['a pause', (c: ReturnType<typeof createMailClient>) => c.pauseSequence('s')],
    ['a resume', (c: ReturnType<typeof createMailClient>) => c.resumeSequence('s')],
    ['a removal', (c: ReturnType<typeof createMailClient>) => c.removeMember('s', 'l', true)],
    ['saved product lines', (c: ReturnType<typeof createMailClient>) => c.saveTaskProductLines(['t'], 'p')],
    ['saved edits', (c: ReturnType<typeof createMailClient>) => c.savePreviewEdits('k', [], 1)],
    ['an enrolment', (c: ReturnType<typeof createMailClient>) => c.enroll('k', 1)],
  ])('takes %s answered without a body as done', async (_name, call) => {
    const { t } = transport(null)
    await expect(call(createMailClient(t))).resolves.toBeNull()
  })

  it('still needs a plan to read one', async () => {
    const { t } = transport(null)
    await expect(createMailClient(t).productLinePlan(['c1'])).rejects.toThrow(
      /^mail\/product-line-plan 数据结构不匹配: /,
    )
  })

  it.each([[{}], [{ preview_token: '' }], [null]])('refuses a started preview without a token: %o', async (answer) => {
    const { t } = transport(answer)
    await expect(createMailClient(t).startPreview({ leadIds: [], sequenceId: 's' })).rejects.toThrow(
      'mail/preview 响应缺 preview_token',
    )
  })
})
