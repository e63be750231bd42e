import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { installFakeBridge, removeFakeBridge, type FakeBridge } from '../fakeBridge'
import { failedWith, okJson, outcome } from './support'
import { cronChange, jobCurrentLine, jobStatusLabel, skillStateText } from '../../src/settings/skillsCron'

let fake: FakeBridge
const panels: Record<string, unknown> = {}
let wrapper: VueWrapper | null = null

const skills = {
  profile: 'quon-agent',
  tier: 'pro',
  skills: [
    { id: 'lead-discovery', enabled: true, synced: true, description: '按产品与市场发现潜在客户' },
    { id: 'mail-outreach', enabled: false, synced: false, description: '' },
  ],
}
const job = (patch: Record<string, unknown> = {}) => ({
  job_id: 'cj_1',
  name: 'quon-watchdog-leads',
  schedule: 'every 30m',
  deliver: 'local',
  status: 'active',
  managed: true,
  ...patch,
})

beforeEach(async () => {
  vi.resetModules()
  localStorage.clear()
  fake = installFakeBridge({
    spawn_quon_skills_list: () => okJson(skills),
    spawn_quon_cron_list: () =>
      okJson({ profile: 'quon-agent', jobs: [job(), job({ job_id: 'cj_2', name: 'report', managed: false })] }),
  })
  panels.SkillsPanel = (await import('../../src/settings/SkillsPanel.vue')).default
  panels.CronPanel = (await import('../../src/settings/CronPanel.vue')).default
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

async function mountPanel(name: 'SkillsPanel' | 'CronPanel') {
  wrapper = mount(panels[name] as Parameters<typeof mount>[0], { attachTo: document.body })
  await flushPromises()
  return wrapper
}

describe('skill and job texts', () => {
  it.each([
    [true, true, '已启用'],
    [true, false, '已启用（profile 侧未就位——下次同步会补齐）'],
    [false, true, '已停用（profile 侧仍有副本）'],
    [false, false, '已停用'],
  ])('enabled %s, synced %s reads %s', (enabled, synced, text) => {
    expect(skillStateText({ id: 'x', enabled, synced, description: '' })).toBe(text)
  })

  it.each([
    ['active', '执行中'],
    ['paused', '已暂停'],
    [' ', '（未知）'],
    ['retrying', 'retrying'],
  ])('status %j reads %s', (status, label) => {
    expect(jobStatusLabel(status)).toBe(label)
  })

  it('marks a delivery to several targets', () => {
    expect(jobCurrentLine(job({ schedule: '', deliver: 'telegram,local', status: 'paused' }))).toBe(
      '（未设置） · 投递 telegram,local（多目标） · 已暂停',
    )
  })

  it('pausing alone sends only enabled false', () => {
    expect(cronChange(' quon-watchdog-leads ', ' ', '', 'pause')).toEqual({
      job: 'quon-watchdog-leads',
      schedule: null,
      deliver: null,
      enabled: false,
    })
  })
})

describe('SkillsPanel', () => {
  it('disables an enabled skill, marks the wizard and reads the list again', async () => {
    fake.on('spawn_quon_skills_set', (args) => outcome(0, `已停用 skill ${args.id}\n`))
    const w = await mountPanel('SkillsPanel')
    expect(w.text()).toContain('当前档位：quon-agent')
    await w.find('[data-skill="lead-discovery"] button').trigger('click')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_skills_set')).toEqual([{ action: 'disable', id: 'lead-discovery' }])
    expect(fake.callsOf('spawn_quon_skills_list')).toHaveLength(2)
    const { useSettingsWizard } = await import('../../src/settings/wizard')
    expect(useSettingsWizard().isDone('skills')).toBe(true)
  })

  it('rejects a skill entry with an extra key and offers a retry', async () => {
    fake.on('spawn_quon_skills_list', () => okJson({ ...skills, skills: [{ ...skills.skills[0], extra: 1 }] }))
    const w = await mountPanel('SkillsPanel')
    expect(w.find('.settings-error').text()).toContain('清单数据与桌面端预期结构不一致（版本可能不匹配）。')
    fake.on('spawn_quon_skills_list', () => okJson(skills))
    await w
      .findAll('button')
      .find((b) => b.text() === '重试')!
      .trigger('click')
    await flushPromises()
    expect(w.findAll('[data-skill]')).toHaveLength(2)
  })

  it.each([
    [failedWith(''), '读取 skills 清单失败。'],
    [failedWith('unknown command "skills"', 2), 'unknown command "skills"'],
  ])('a failed read shows its text', async (answer, text) => {
    fake.on('spawn_quon_skills_list', () => answer)
    const w = await mountPanel('SkillsPanel')
    expect(w.find('.settings-error').text()).toContain(text)
  })
})

describe('CronPanel', () => {
  it('offers only managed jobs and needs one change before submitting', async () => {
    const w = await mountPanel('CronPanel')
    expect(w.text()).toContain('（只列本产品管理的定时任务，共1项）')
    expect(
      w
        .find('select')
        .findAll('option')
        .map((o) => o.text()),
    ).toEqual(['请选择', 'quon-watchdog-leads'])
    await w.find('select').setValue('quon-watchdog-leads')
    expect(w.find('[data-testid="cron-current"]').text()).toBe('当前 every 30m · 投递 local · 执行中')
    expect(w.text()).toContain('至少改一项（执行频率 / 投递方式 / 启停）才能提交。')
    expect(w.find('button[type="submit"]').attributes('disabled')).toBeDefined()
  })

  it('says so when no job is managed', async () => {
    fake.on('spawn_quon_cron_list', () => okJson({ profile: 'p', jobs: [job({ managed: false })] }))
    const w = await mountPanel('CronPanel')
    expect(w.find('select option').text()).toBe('（本档位没有受管任务）')
    expect(w.text()).toContain('共0项')
  })

  it('pauses a job, then clears the form and reads the list again', async () => {
    fake.on('spawn_quon_cron_set', () => outcome(0, '已更新定时任务 quon-watchdog-leads\n'))
    const w = await mountPanel('CronPanel')
    await w.find('select').setValue('quon-watchdog-leads')
    await w.find('input[value="pause"]').setValue(true)
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(fake.callsOf('spawn_quon_cron_set')).toEqual([
      { job: 'quon-watchdog-leads', schedule: null, deliver: null, enabled: false },
    ])
    expect((w.find('input[value="keep"]').element as HTMLInputElement).checked).toBe(true)
    expect(fake.callsOf('spawn_quon_cron_list')).toHaveLength(2)
  })

  it('keeps what was typed when the program refuses it', async () => {
    fake.on('spawn_quon_cron_set', () => failedWith('无法解析执行频率：sometimes（示例：every 5m 或 0 9 * * *）', 2))
    const w = await mountPanel('CronPanel')
    await w.find('select').setValue('quon-watchdog-leads')
    await w.find('input[placeholder="如 every 5m"]').setValue('sometimes')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(w.find('.cli-outcome-body').text()).toBe('无法解析执行频率：sometimes（示例：every 5m 或 0 9 * * *）')
    expect((w.find('input[placeholder="如 every 5m"]').element as HTMLInputElement).value).toBe('sometimes')
  })
})
