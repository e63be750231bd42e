// The fake command-line program as the settings drive it: every command through the real native
// commands (quon-ipc), state kept in the home directory so a save is seen by the next read.
import { describe, it } from 'node:test'
import assert from 'node:assert/strict'
import { execFile } from 'node:child_process'
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { writeFakeCliScenario } from '../src/index.mjs'
import { fakeCli, ipc, nativeMissing, tempDir } from './support.mjs'

/** A controller whose quon.exe is the fake, with the given settings scenario. */
function controller(settings = {}, rules = []) {
  const root = tempDir('quon-settings-')
  const quonHome = join(root, 'home', '.quon')
  const bin = join(quonHome, 'bin')
  mkdirSync(bin, { recursive: true })
  copyFileSync(fakeCli, join(bin, 'quon.exe'))
  writeFileSync(
    join(quonHome, 'serve.json'),
    JSON.stringify({
      token: 't',
      bindHost: '127.0.0.1',
      korvelPort: 39119,
      dataPort: 39719,
      quonBin: join(bin, 'quon.exe'),
      installForm: 'release',
      installRoot: bin,
      cliVersion: '1.4.0',
    }),
  )
  const cli = writeFakeCliScenario(join(root, 'fake-cli'), { rules, settings })
  const env = { PATH: '/usr/bin:/bin', HOME: join(root, 'home'), QUON_HOME: quonHome, ...cli.env }
  const run = (command, args = {}) =>
    new Promise((resolve, reject) => {
      execFile(ipc, [command, JSON.stringify(args)], { env, encoding: 'utf8' }, (error, stdout) => {
        if (error && error.code !== 1) reject(error)
        else resolve(JSON.parse(stdout))
      })
    })
  /** The run's standard output as JSON, after checking it succeeded. */
  const json = async (command, args) => {
    const outcome = await run(command, args)
    assert.equal(outcome.exitCode, 0, `${command}: ${outcome.stderr}`)
    return JSON.parse(outcome.stdout)
  }
  return { quonHome, logPath: cli.logPath, run, json }
}

const envelope = (outcome) => JSON.parse(outcome.stderr)

describe('the fake command-line program behind the settings', { skip: nativeMissing }, () => {
  it('writes the language model locally and to the platform, and reports it', async () => {
    const m = controller()
    const options = await m.json('spawn_quon_config_llm_options', { provider: 'kimi', plan: 'payg' })
    assert.ok(options.models.includes('kimi-k2'))
    assert.equal((await m.json('spawn_quon_config_llm_options', { provider: null, plan: null })).models, undefined)
    const receipt = await m.json('spawn_quon_config_set_llm', {
      provider: 'kimi',
      plan: 'payg',
      model: 'kimi-k2',
      key: 'sk-test-000011112222',
      entryUrl: null,
    })
    assert.deepEqual(receipt, { status: 'done', provider: 'kimi', plan: 'payg', model: 'kimi-k2', uploaded: true })
    const status = await m.json('spawn_quon_llm_status')
    assert.equal(status.local.model, 'kimi-k2')
    assert.equal(status.local.api_key_masked, 'sk-****2222')
    assert.equal(status.in_sync, true)
    // The key reached the program whole; its log never holds it.
    const kept = JSON.parse(readFileSync(join(m.quonHome, 'fake-settings-state.json'), 'utf8'))
    assert.equal(kept.llm.local.api_key, 'sk-test-000011112222')
    assert.doesNotMatch(readFileSync(m.logPath, 'utf8'), /000011112222/)
  })

  it('keeps a partial write local until a sync succeeds', async () => {
    const m = controller({ llmUploadFails: true })
    const outcome = await m.run('spawn_quon_config_set_llm', {
      provider: 'glm',
      plan: 'coding',
      model: 'glm-4.6',
      key: 'sk-glm-99998888',
      entryUrl: 'https://llm.example.cn/v1',
    })
    assert.equal(JSON.parse(outcome.stdout).status, 'partial')
    assert.match(outcome.stderr, /平台上传失败/)
    const status = await m.json('spawn_quon_llm_status')
    assert.equal(status.in_sync, false)
    assert.equal(status.local.base_url, 'https://llm.example.cn/v1')
    const sync = await m.run('spawn_quon_llm_sync')
    assert.equal(sync.exitCode, 1)
  })

  it('issues a new key on every rotation', async () => {
    const m = controller()
    const first = (await m.run('spawn_quon_account_key_rotate')).stdout
    const second = (await m.run('spawn_quon_account_key_rotate')).stdout
    assert.match(first, /^qk_live_[0-9a-f]{32}\n$/)
    assert.notEqual(first, second)
  })

  it('saves the business profile strictly and derives the English entries from it', async () => {
    const m = controller({ business: null })
    assert.equal(envelope(await m.run('spawn_quon_config_get_business')).error_code, 'business_missing')
    const payload = {
      company_name_zh: '杭州泵业',
      company_name_en: 'Hangzhou Pumps',
      brand_short: 'HZP',
      business_description: '离心泵',
      advantages: ['价格低'],
      product_lines: [
        { product_line_id: '0b5c6f0e-1d2a-4b3c-8d4e-5f6a7b8c9d0e', name: '离心泵', models: [], hs_code: '8413' },
      ],
      target_regions: ['越南'],
      target_customer_types: ['importer'],
    }
    assert.equal((await m.run('spawn_quon_config_set_business', { payload })).exitCode, 0)
    assert.deepEqual(await m.json('spawn_quon_config_get_business'), payload)
    const { entries } = await m.json('spawn_quon_mail_profile_adaptation_show')
    assert.deepEqual(
      entries.map((e) => [e.key, e.status]),
      [
        ['brand_short', 'identity'],
        ['business_description', 'missing'],
        ['advantages:0', 'missing'],
        ['product_line:0b5c6f0e-1d2a-4b3c-8d4e-5f6a7b8c9d0e', 'missing'],
      ],
    )
    const refused = await m.run('spawn_quon_config_set_business', { payload: { ...payload, company_name_en: '杭州' } })
    assert.match(refused.stderr, /company_name_en/)
  })

  it('walks an English entry through generate, a stale save, confirm and a restore', async () => {
    const m = controller({ generateDelayMs: 10 })
    const key = 'advantages:1'
    const show = async () =>
      (await m.json('spawn_quon_mail_profile_adaptation_show')).entries.find((e) => e.key === key)
    assert.equal((await show()).status, 'missing')
    await m.json('spawn_quon_mail_profile_adaptation_generate', { operationId: 'op-1', all: false, fields: [key] })
    const draft = await show()
    assert.deepEqual([draft.status, draft.candidate_origin, draft.candidate_revision], ['draft', 'generated', 1])
    const stale = await m.run('spawn_quon_mail_profile_adaptation_set', {
      field: key,
      text: 'Training',
      expectedRevision: 0,
    })
    assert.equal(envelope(stale).error_code, 'stale')
    const saved = await m.json('spawn_quon_mail_profile_adaptation_set', {
      field: key,
      text: 'Training on site.',
      expectedRevision: 1,
    })
    assert.deepEqual([saved.candidate_origin, saved.candidate_revision], ['manual', 2])
    const restored = await m.json('spawn_quon_mail_profile_adaptation_restore', {
      field: key,
      snapshotJson: JSON.stringify({ source_sha256: draft.source_sha256, candidate: null }),
      expectedRevision: 2,
    })
    assert.deepEqual([restored.status, restored.candidate_text], ['missing', null])
    await m.json('spawn_quon_mail_profile_adaptation_set', {
      field: key,
      text: 'Training on site.',
      expectedRevision: 3,
    })
    const confirmed = await m.json('spawn_quon_mail_profile_adaptation_confirm', { field: key, expectedRevision: 4 })
    assert.deepEqual([confirmed.status, confirmed.confirmed_text], ['ready', 'Training on site.'])
  })

  it('needs a configured language model to generate', async () => {
    const m = controller({ llm: { local: null, platform: null } })
    const outcome = await m.run('spawn_quon_mail_profile_adaptation_generate', {
      operationId: 'x',
      all: true,
      fields: [],
    })
    assert.equal(envelope(outcome).error_code, 'llm_unconfigured')
  })

  it('creates, overrides, previews, deletes and resets templates', async () => {
    const m = controller()
    const set = (name, overrideExisting, subject = 'Hello $company') =>
      m.run('spawn_quon_mail_template_set', { name, subject, body: 'Hi $first_name', overrideExisting })
    assert.equal((await set('expo-followup', false)).exitCode, 0)
    assert.equal(envelope(await set('b2b-intro', false)).error_code, 'invalid_template')
    assert.equal((await set('b2b-intro', true, 'Hello {there|again}')).exitCode, 0)
    const list = (await m.json('spawn_quon_mail_template_list')).templates
    assert.deepEqual(
      list.filter((t) => ['b2b-intro', 'expo-followup'].includes(t.name)).map((t) => [t.name, t.source]),
      [
        ['b2b-intro', 'user_override'],
        ['expo-followup', 'user'],
      ],
    )
    const preview = await m.json('spawn_quon_mail_template_preview', { name: 'b2b-intro', product: null })
    assert.equal(preview.subject, 'Hello there')
    assert.equal(preview.compliance_warnings.length, 1)
    assert.equal((await m.run('spawn_quon_mail_template_reset', { name: 'b2b-intro' })).exitCode, 0)
    assert.equal((await m.json('spawn_quon_mail_template_show', { name: 'b2b-intro' })).source, 'builtin')
    assert.equal((await m.run('spawn_quon_mail_template_delete', { name: 'expo-followup' })).exitCode, 0)
    assert.equal(
      envelope(await m.run('spawn_quon_mail_template_show', { name: 'expo-followup' })).message,
      '未知模板：expo-followup',
    )
  })

  it('refuses a preview whose English version is not confirmed', async () => {
    const m = controller({ adaptation: {} })
    const outcome = await m.run('spawn_quon_mail_template_preview', { name: 'b2b-intro', product: null })
    assert.equal(envelope(outcome).error_code, 'unconfirmed')
  })

  it('toggles skills, changes scheduled jobs and the mailing address', async () => {
    const m = controller()
    assert.equal((await m.run('spawn_quon_skills_set', { action: 'enable', id: 'mail-outreach' })).exitCode, 0)
    const skill = (await m.json('spawn_quon_skills_list')).skills.find((s) => s.id === 'mail-outreach')
    assert.deepEqual([skill.enabled, skill.synced], [true, true])
    const pause = await m.run('spawn_quon_cron_set', {
      job: 'quon-watchdog-mail',
      schedule: 'every 5m',
      deliver: null,
      enabled: false,
    })
    assert.equal(pause.exitCode, 0, pause.stderr)
    const job = (await m.json('spawn_quon_cron_list')).jobs.find((j) => j.name === 'quon-watchdog-mail')
    assert.deepEqual([job.schedule, job.status], ['every 5m', 'paused'])
    const bad = await m.run('spawn_quon_cron_set', {
      job: 'quon-watchdog-mail',
      schedule: 'sometimes',
      deliver: null,
      enabled: null,
    })
    assert.equal(bad.exitCode, 2)
    const unmanaged = await m.run('spawn_quon_cron_set', {
      job: 'weekly-sales-report',
      schedule: null,
      deliver: null,
      enabled: true,
    })
    assert.match(unmanaged.stderr, /未找到受管定时任务/)
    const address = await m.json('spawn_quon_mail_settings_set', { senderAddress: 'No. 8 Haishu Road' })
    assert.equal(address.sender_ready, true)
    assert.equal((await m.json('spawn_quon_mail_settings')).sender_address, 'No. 8 Haishu Road')
  })

  it('switches the profile, and refuses reserved names and a running profile without force', async () => {
    const m = controller({ profileRunning: true })
    assert.equal((await m.run('spawn_quon_profile_use', { name: 'default', force: true })).exitCode, 2)
    assert.match((await m.run('spawn_quon_profile_use', { name: 'acme', force: false })).stderr, /--force/)
    assert.equal((await m.run('spawn_quon_profile_use', { name: 'acme', force: true })).exitCode, 0)
    assert.equal((await m.run('load_serve_state')).profile, 'acme')
    assert.equal((await m.json('spawn_quon_skills_list')).profile, 'acme')
  })

  it('lets a rule stand in for any settings command', async () => {
    const m = controller({}, [{ prefix: ['skills', 'list'], stdout: 'not json' }])
    assert.equal((await m.run('spawn_quon_skills_list')).stdout, 'not json')
  })
})
