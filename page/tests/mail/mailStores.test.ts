import { describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import { z } from '../../src/platform/zodSetup'
import { DataViewError } from '../../src/platform/dataViewError'
import { useMailOutbox } from '../../src/mail/useMailOutbox'
import { useMailSequences } from '../../src/mail/sequences/useMailSequences'
import { useMemberSteps } from '../../src/mail/sequences/useMemberSteps'
import { useMailPanel } from '../../src/mail/useMailPanel'
import { useMailTabSlot } from '../../src/mail/mailTabSlot'
import type { OutboxRow, SequenceDetail, SequenceSummary } from '../../src/mail/mailRecords'

function outboxRow(id: number): OutboxRow {
  return {
    id,
    message_id: null,
    lead_id: `c${id}`,
    company_name: '',
    from_email: '',
    to_email: '',
    subject: '',
    template: '',
    template_display_name: null,
    sequence_step: 1,
    status: 'sent',
    sent_at: null,
    campaign_round: 1,
    body_text: null,
  }
}

describe('outbox store', () => {
  it('pages 120 sent messages as 50, 100, 120 and then has no more', async () => {
    const all = Array.from({ length: 120 }, (_, i) => outboxRow(i))
    const outbox = vi.fn(async ({ offset = 0, limit = 50 }: { offset?: number; limit?: number } = {}) => ({
      outbox: all.slice(offset, offset + limit),
      total: all.length,
      limit,
      offset,
    }))
    const store = useMailOutbox({ outbox })
    await flushPromises()
    const seen = [[store.rows.value.length, store.hasMore.value]]
    for (let i = 0; i < 3; i += 1) {
      await store.loadMore()
      seen.push([store.rows.value.length, store.hasMore.value])
    }
    expect(seen).toEqual([
      [50, true],
      [100, true],
      [120, false],
      [120, false],
    ])
    expect(outbox.mock.calls.map(([o]) => o?.offset)).toEqual([0, 50, 100])
  })

  it('shows a failed load-more as an error, and its retry starts from the first page', async () => {
    const outbox = vi.fn(async ({ offset = 0 }: { offset?: number } = {}) => {
      if (offset === 50) throw new DataViewError('unreachable', true, 'down')
      return { outbox: [outboxRow(offset)], total: 80, limit: 50, offset }
    })
    const store = useMailOutbox({ outbox })
    await flushPromises()
    await store.loadMore()
    expect(store.error.value).toEqual({ kind: 'unreachable', retryable: true, detail: 'down' })
    await store.reload()
    expect([store.error.value, store.offset.value, store.rows.value.length]).toEqual([null, 0, 1])
  })
})

const summary = (id: string): SequenceSummary => ({
  sequence_id: id,
  name: id,
  rhythm: '',
  step_intervals: [],
  step_templates: [],
  total_members: 1,
  status_counts: { active: 1, paused: 0, completed: 0, aborted: 0 },
  last_step_sent_at: null,
})
const detail = (id: string): SequenceDetail => ({
  sequence_id: id,
  sequence: { name: id, rhythm: '', step_intervals: [], step_templates: [] },
  total_members: 0,
  members: [],
})

function sequencesClient() {
  const pending = new Map<string, (d: SequenceDetail) => void>()
  return {
    listSequences: vi.fn(async () => ({ sequences: [summary('s1'), summary('s2')] })),
    sequenceDetail: vi.fn(
      (id: string) =>
        new Promise<SequenceDetail>((resolve, reject) => {
          if (id === 'broken') reject(new DataViewError('upstream', true, 'no list'))
          else pending.set(id, resolve)
        }),
    ),
    pauseSequence: vi.fn(async (id: string) => ({ sequence_id: id, paused_members: 1 })),
    resumeSequence: vi.fn(async (): Promise<{ sequence_id: string }> => {
      throw new DataViewError('upstream', false, 'resume refused')
    }),
    removeMember: vi.fn(async (id: string, lead: string) => ({
      sequence_id: id,
      lead_id: lead,
      removed: true,
      suppress: false,
    })),
    answer: (id: string) => pending.get(id)!(detail(id)),
  }
}

describe('sequences store', () => {
  it('opens one member list at a time and drops the answer of one no longer open', async () => {
    const client = sequencesClient()
    const store = useMailSequences(client)
    await flushPromises()
    void store.toggleDetail('s1')
    void store.toggleDetail('s2')
    client.answer('s1')
    await flushPromises()
    expect([store.detailSequenceId.value, store.detail.value]).toEqual(['s2', null])
    client.answer('s2')
    await flushPromises()
    expect(store.detail.value?.sequence_id).toBe('s2')
    await store.toggleDetail('s2')
    expect([store.detailSequenceId.value, store.detail.value]).toEqual([null, null])
  })

  it('keeps a failed member list open for its retry', async () => {
    const client = sequencesClient()
    const store = useMailSequences(client)
    await store.toggleDetail('broken')
    expect([store.detailSequenceId.value, store.detailError.value]).toEqual(['broken', '[upstream] no list'])
    await store.reloadDetail('broken')
    expect(client.sequenceDetail).toHaveBeenCalledTimes(2)
    expect(store.detailSequenceId.value).toBe('broken')
  })

  it('reads the list and the open member list again after a write, and answers a failed write with its text', async () => {
    const client = sequencesClient()
    const store = useMailSequences(client)
    void store.toggleDetail('s1')
    client.answer('s1')
    await flushPromises()
    const paused = store.setPaused('s1', true)
    await flushPromises()
    client.answer('s1')
    expect(await paused).toEqual({ ok: true })
    expect(client.listSequences).toHaveBeenCalledTimes(2)
    expect(client.sequenceDetail).toHaveBeenCalledTimes(2)
    expect(await store.setPaused('s1', false)).toEqual({ ok: false, error: '[upstream] resume refused' })
    expect(client.listSequences).toHaveBeenCalledTimes(2)
  })

  type Store = ReturnType<typeof useMailSequences>
  it.each([
    ['pausing a sequence', 'pauseSequence', 's1', (store: Store) => store.setPaused('s1', true)],
    ['removing a member', 'removeMember', 's1:c1', (store: Store) => store.removeLead('s1', 'c1', true)],
  ] as const)('sends %s once however often it is pressed while it runs', async (_what, method, key, press) => {
    const client = sequencesClient()
    let answer!: () => void
    const held = new Promise<void>((resolve) => (answer = resolve))
    // Answered without a body, as a 204.
    client[method].mockImplementationOnce((async () => {
      await held
      return null
    }) as never)
    const store = useMailSequences(client)
    await flushPromises()
    const first = press(store)
    const second = press(store)
    expect(store.writing.value.has(key)).toBe(true)
    answer()
    expect(await Promise.all([first, second])).toEqual([{ ok: true }, { ok: true }])
    expect(client[method]).toHaveBeenCalledTimes(1)
    expect(store.writing.value.size).toBe(0)
    await press(store)
    expect(client[method]).toHaveBeenCalledTimes(2)
  })
})

describe('member steps store', () => {
  const message = { id: 7, step: 2, subject: 's', body: 'b', footer: '', sent_at: null, sending: false }
  const steps = () => ({
    messages: [{ ...message, legacy: false, editable: true, edited_at: null, target_language: 'en' }],
  })

  it('marks the saved message after the steps were read again', async () => {
    const client = {
      memberSteps: vi.fn(async () => steps()),
      editMessage: vi.fn(async () => ({ message_id: 7, edited: true })),
    }
    const store = useMemberSteps('s1', 'c1', client)
    await flushPromises()
    const saving = store.saveBody(7, 'new body')
    expect(store.savingId.value).toBe(7)
    expect(await saving).toEqual({ ok: true })
    expect(client.editMessage).toHaveBeenCalledWith(7, { body: 'new body' })
    expect([store.savingId.value, store.savedId.value, client.memberSteps.mock.calls.length]).toEqual([null, 7, 2])
  })

  it('keeps the steps and shows the error when a save fails', async () => {
    const client = {
      memberSteps: vi.fn(async () => steps()),
      editMessage: vi.fn(async (): Promise<{ message_id: number; edited: boolean }> => {
        throw new DataViewError('upstream', false, 'message already sent')
      }),
    }
    const store = useMemberSteps('s1', 'c1', client)
    await flushPromises()
    expect(await store.saveBody(7, 'x')).toEqual({ ok: false, error: '[upstream] message already sent' })
    expect([store.savingId.value, store.savedId.value, store.messages.value.length]).toEqual([null, null, 1])
  })
})

describe('overview panel loader', () => {
  it('names the view when its data does not match the card', async () => {
    const service = {
      fetchView: vi.fn(async () => ({
        type: 'mail_status',
        generated_at: null,
        data: { x: 1 },
        stale: false,
        stale_since: null,
      })),
    }
    const panel = useMailPanel('mail_status', z.object({ domains: z.array(z.string()) }), service)
    await panel.load()
    expect(panel.error.value?.kind).toBe('upstream')
    expect(panel.error.value?.detail).toMatch(/^mail_status 数据结构不匹配: /)
    expect(panel.loading.value).toBe(false)
  })
})

describe('mail tab slot', () => {
  it('hands the requested tab over once', () => {
    const slot = useMailTabSlot()
    slot.put('sequences')
    expect([slot.take(), slot.take()]).toEqual(['sequences', null])
  })
})
