import { beforeEach, describe, expect, it, vi } from 'vitest'

let wizard: typeof import('../../src/settings/wizard')

beforeEach(async () => {
  localStorage.clear()
  vi.resetModules()
  wizard = await import('../../src/settings/wizard')
})

const stored = (key: string) => JSON.parse(localStorage.getItem(key) ?? 'null')

describe('useSettingsWizard', () => {
  it.each([
    ['keeps only step ids, in stored order', JSON.stringify(['llm', 'nope', 3, 'profile']), ['llm', 'profile']],
    ['a value that is not a list', JSON.stringify({ llm: true }), []],
    ['a value that is not JSON', '[llm', []],
  ])('reading the done list %s', async (_name, raw, done) => {
    localStorage.setItem('quon.settings.wizard.done', raw)
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    expect(wizard.useSettingsWizard().done.value).toEqual(done)
  })

  it('moves a skipped step to done and writes both lists', () => {
    const w = wizard.useSettingsWizard()
    w.markSkipped('llm')
    w.markSkipped('cron')
    expect(w.progress.value).toEqual({ done: 0, skipped: 2, total: 7 })
    w.markDone('llm')
    expect(w.progress.value).toEqual({ done: 1, skipped: 1, total: 7 })
    expect(stored('quon.settings.wizard.done')).toEqual(['llm'])
    expect(stored('quon.settings.wizard.skipped')).toEqual(['cron'])
  })

  it('names the first open step as current, and none once every step is done or skipped', () => {
    const w = wizard.useSettingsWizard()
    expect(w.currentStepId.value).toBe('profile')
    w.markDone('profile')
    w.markSkipped('credentials')
    expect(w.currentStepId.value).toBe('llm')
    for (const step of wizard.wizardSteps) if (!w.isSkipped(step.id)) w.markDone(step.id)
    expect(w.currentStepId.value).toBeNull()
  })

  it('keeps the order of first marking when a step is redone, and unmark removes it', () => {
    const w = wizard.useSettingsWizard()
    w.markDone('llm')
    w.markDone('profile')
    w.markDone('llm')
    expect(w.done.value).toEqual(['llm', 'profile'])
    w.unmark('llm')
    expect(w.done.value).toEqual(['profile'])
    expect(w.isDone('llm')).toBe(false)
  })

  it('restarting empties both stored lists', () => {
    const w = wizard.useSettingsWizard()
    w.markDone('llm')
    w.markSkipped('cron')
    w.reset()
    expect(stored('quon.settings.wizard.done')).toEqual([])
    expect(stored('quon.settings.wizard.skipped')).toEqual([])
  })

  it('stays valid for the session when storage refuses writes', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota')
    })
    const w = wizard.useSettingsWizard()
    w.markDone('business')
    expect(w.isDone('business')).toBe(true)
    expect(warn).toHaveBeenCalledWith('向导进度持久化失败（本次会话内仍有效）:', expect.any(Error))
  })
})
