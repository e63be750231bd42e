import { describe, expect, it } from 'vitest'
import {
  formatMailTime,
  progressLabel,
  replyClassificationLabel,
  rhythmText,
  sequenceCopy,
  sequenceTitle,
  templateDisplayName,
} from '../../src/mail/mailVocabulary'

describe('mail vocabulary', () => {
  it.each([
    [[], [], ''],
    [[], ['a', 'b'], '共 2 封'],
    [[0], [], '共 1 封'],
    [[0, 0, -1], [], '共 3 封'],
    [[0, 3, 7, 14], [], '共 4 封 · 今天、第 3/7/14 天各发一封'],
    [[0, 1, 3, 5, 7, 15, 30], [], '共 7 封 · 今天、第 1/3/5/7/15/30 天各发一封'],
  ])('rhythm of intervals %j and templates %j is "%s"', (intervals, templates, text) => {
    expect(rhythmText(intervals, templates)).toBe(text)
  })

  it.each([
    ['standard-4step', '标准节奏'],
    ['aggressive-7step', '深度跟进'],
    ['custom-x', 'custom-x'],
  ])('titles sequence %s as %s', (id, title) => {
    expect(sequenceTitle(id)).toBe(title)
  })

  it.each([
    [{ active: 2, paused: 1, completed: 0 }, '深度跟进 · 3 人跟进中'],
    [{ active: 0, paused: 0, completed: 5 }, '深度跟进 · 已完成 5 人'],
    [{ active: 0, paused: 0, completed: 0 }, '深度跟进'],
  ])('labels the progress of %o as %s', (counts, label) => {
    expect(progressLabel({ sequence_id: 'aggressive-7step', name: 'x', status_counts: counts })).toBe(label)
  })

  it('describes a custom sequence by its name when it has no id', () => {
    expect(sequenceCopy({ sequence_id: '', name: 'my-seq', step_intervals: [0, 2], step_templates: [] })).toEqual({
      title: 'my-seq',
      description: '自定义跟进节奏（按已配置的封数与间隔推进）。',
      totalSteps: 2,
      rhythm: '共 2 封 · 今天、第 2 天各发一封',
    })
  })

  it.each([
    ['b2b-value', '  ', '价值说明'],
    [' b2b-intro ', null, '首次联系'],
    ['custom-1', undefined, 'custom-1'],
    ['b2b-value', ' 我的版本 ', '我的版本'],
    ['constructor', null, 'constructor'],
  ])('shows template %s with display name %j as %s', (name, display, shown) => {
    expect(templateDisplayName(name, display)).toBe(shown)
  })

  it.each([
    ['auto_reply', '自动回复'],
    ['human', '真人回复'],
    ['', '真人回复'],
  ])('labels classification "%s" as %s', (classification, label) => {
    expect(replyClassificationLabel(classification)).toBe(label)
  })

  it('shows mail times in zh-CN, unparsable text unchanged and a missing time as a dash', () => {
    expect(formatMailTime('2026-12-16T08:05:00')).toMatch(/12\/16.*08:05/)
    expect(formatMailTime('昨天')).toBe('昨天')
    expect(formatMailTime(null)).toBe('—')
  })
})
