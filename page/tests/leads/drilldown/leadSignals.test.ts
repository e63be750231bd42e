import { describe, expect, it } from 'vitest'
import {
  companyEvents,
  procurementSignals,
  signalDate,
  touchLabel,
  touchState,
} from '../../../src/leads/drilldown/leadSignals'
import { CompanyEvent, ProcurementSignal } from '../../../src/leads/leadDetail'

const now = new Date(2026, 11, 16, 12, 0, 0).getTime()

describe('signal dates', () => {
  it.each([
    ['', true, null, ''],
    ['2019', false, null, '2019'],
    ['2025-03', true, null, '2025-03'],
    ['2024-01-05', true, null, '2024-01-05'],
    ['3 weeks ago', true, 21, '3 weeks ago'],
    ['4 years ago', false, 1460, '4 years ago'],
    ['Last Year', true, 365, 'Last Year'],
    ['a few days ago', true, 3, 'a few days ago'],
    ['March 5, 2026', true, null, '2026-03-05'],
    ['March 2026', true, null, '2026-03'],
    ['2026-06-01T00:00:00Z', true, null, '2026-06-01'],
    ['soon-ish', true, null, 'soon-ish'],
  ])('reads "%s": kept %s, age %j, shown as %s', (text, keep, age, display) => {
    const date = signalDate(text, now)
    expect(date.keep).toBe(keep)
    if (age !== null) expect(date.age).toBe(age)
    expect(date.display).toBe(display)
  })

  it('keeps recent order signals only, youngest first and undated last, titles falling back to the type', () => {
    const signals = [
      { type: 'order_contract', title: 'old', date: '2019' },
      { type: 'order_contract', title: '', title_zh: '', date: '' },
      { type: 'order_contract', title: 'older', date: '2025-01' },
      { type: 'funding', title: 'money', date: '2026-12' },
      { type: 'order_contract', title_zh: '新订单', title: 'new', date: 'last week', snippet: 7 },
    ].map((s) => ProcurementSignal.parse(s))
    const shown = procurementSignals(signals, now)
    expect(shown.map((s) => s.title)).toEqual(['新订单', 'older', 'order_contract'])
    expect(shown[0]).toMatchObject({ typeLabel: '订单/中标', snippet: '7' })
  })

  it('summarises events from the Chinese summary, else the summary, else the dated description', () => {
    const events = [
      { summary_zh: '扩产', summary: 'expansion' },
      { summary: 'funding round' },
      { date: '2026-05-01', description: 'new plant' },
      { title: '' },
    ].map((e) => CompanyEvent.parse(e))
    expect(companyEvents(events).map((e) => e.summary)).toEqual(['扩产', 'funding round', '2026-05-01 new plant'])
  })

  it.each([
    [{ mail_status: 'pending', mail_sent_at: null, mail_replied_at: '2026-12-01' }, '已回复'],
    [{ mail_status: 'none', mail_sent_at: '2026-12-01', mail_replied_at: null }, '已发送'],
    [{ mail_status: 'invalid_mx', mail_sent_at: null, mail_replied_at: null }, '邮箱不可达'],
    [{ mail_status: 'pending', mail_sent_at: null, mail_replied_at: null }, '未触达'],
    [{ mail_status: 'queued_x', mail_sent_at: null, mail_replied_at: null }, 'queued_x'],
  ])('labels the touch of %o as %s', (detail, label) => {
    expect(touchLabel(touchState(detail))).toBe(label)
  })
})
