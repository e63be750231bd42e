import { afterEach, describe, expect, it } from 'vitest'
import { nativeCommands } from '../../src/platform/nativeCommands'
import { BridgeUnavailableError } from '../../src/platform/bridge'
import { defaultConfig, dsError, installFakeBridge, rejectWith, removeFakeBridge } from '../fakeBridge'

const outcome = { exitCode: 0, stdout: '{}', stderr: '', timedOut: false }
const envelope = { type: 'task_board', generated_at: null, data: { rows: [] }, stale: false, stale_since: null }
const business = {
  company_name_zh: '宁波海曙精工机械有限公司',
  company_name_en: 'Ningbo Haishu Precision Machinery Co., Ltd.',
  brand_short: '海曙精工',
  business_description: '数控车床与加工中心',
  advantages: ['交期稳定'],
  product_lines: [{ product_line_id: 'pl-1', name: '数控车床', models: ['CK6150'], hs_code: '845811' }],
  target_regions: ['东南亚'],
  target_customer_types: ['经销商'],
}

type Row = [
  binding: keyof typeof nativeCommands,
  values: unknown[],
  command: string,
  args: Record<string, unknown>,
  answer: unknown,
]

// Every binding: its command name, the argument keys in order, and a valid answer.
const table: Row[] = [
  ['loadConfig', [], 'load_config', {}, defaultConfig],
  ['saveConfig', [defaultConfig], 'save_config', { config: defaultConfig }, null],
  [
    'probeGateway',
    ['http://g'],
    'probe_gateway',
    { gatewayUrl: 'http://g' },
    { reachable: true, authRequired: false, status: '{}' },
  ],
  [
    'loginPassword',
    ['http://g', 'u', 'p'],
    'login_password',
    { gatewayUrl: 'http://g', username: 'u', password: 'p' },
    { token: 't' },
  ],
  ['loadOnboardPairing', [], 'load_onboard_pairing', {}, null],
  ['clearOnboardPairing', [], 'clear_onboard_pairing', {}, null],
  ['loadServeState', [], 'load_serve_state', {}, null],
  [
    'saveOnboardPairing',
    ['http://g', 's', 'default'],
    'save_onboard_pairing',
    { gatewayUrl: 'http://g', sessionToken: 's', profile: 'default' },
    null,
  ],
  ['mintWsTicket', ['http://g', 'a'], 'mint_ws_ticket', { gatewayUrl: 'http://g', accessToken: 'a' }, { ticket: 'tk' }],
  [
    'fetchSessions',
    ['http://g', 's', 'loopback', null],
    'fetch_sessions',
    { gatewayUrl: 'http://g', sessionToken: 's', mode: 'loopback', profile: null },
    '{}',
  ],
  [
    'fetchCronJobs',
    ['http://g', 's', 'gated'],
    'fetch_cron_jobs',
    { gatewayUrl: 'http://g', sessionToken: 's', mode: 'gated' },
    '[]',
  ],
  [
    'fetchSessionMessages',
    ['http://g', 's', 'loopback', 'sid', 'p', 500, 0],
    'fetch_session_messages',
    {
      gatewayUrl: 'http://g',
      sessionToken: 's',
      mode: 'loopback',
      sessionId: 'sid',
      profile: 'p',
      limit: 500,
      offset: 0,
    },
    '{}',
  ],
  [
    'fetchSessionSearch',
    ['http://g', 's', 'loopback', '报价', null],
    'fetch_session_search',
    { gatewayUrl: 'http://g', sessionToken: 's', mode: 'loopback', q: '报价', profile: null },
    '{}',
  ],
  [
    'probeDataService',
    ['http://d'],
    'probe_data_service',
    { dataServiceUrl: 'http://d' },
    { healthy: true, version: '1', service: 'd', minClientVersion: null, error: null },
  ],
  [
    'fetchDataView',
    ['http://d', 'task_leads', 't1', 'page=1', 'tok'],
    'fetch_data_view',
    { dataServiceUrl: 'http://d', viewType: 'task_leads', taskId: 't1', query: 'page=1', token: 'tok' },
    envelope,
  ],
  [
    'loginDataService',
    ['http://d', 'u', 'p'],
    'login_data_service',
    { dataServiceUrl: 'http://d', username: 'u', password: 'p' },
    { token: 't', expires_at: 'x' },
  ],
  [
    'fetchCronExecutions',
    ['http://d', 'j', 20, 0, null],
    'fetch_cron_executions',
    { dataServiceUrl: 'http://d', jobId: 'j', limit: 20, offset: 0, token: null },
    '{}',
  ],
  [
    'getDataServiceRaw',
    ['http://d', '/api/v1/x', 'tok'],
    'get_data_service_raw',
    { dataServiceUrl: 'http://d', path: '/api/v1/x', token: 'tok' },
    '{}',
  ],
  [
    'postDataService',
    ['http://d', '/api/v1/x', { a: 1 }, null],
    'post_data_service',
    { dataServiceUrl: 'http://d', path: '/api/v1/x', payload: { a: 1 }, token: null },
    '',
  ],
  [
    'patchDataService',
    ['http://d', '/api/v1/x', { a: 1 }, null],
    'patch_data_service',
    { dataServiceUrl: 'http://d', path: '/api/v1/x', payload: { a: 1 }, token: null },
    '',
  ],
  [
    'putDataService',
    ['http://d', '/api/v1/x', { a: 1 }, null],
    'put_data_service',
    { dataServiceUrl: 'http://d', path: '/api/v1/x', payload: { a: 1 }, token: null },
    '',
  ],
  ['spawnQuonUpgradeCheck', ['0.5.0'], 'spawn_quon_upgrade_check', { remoteMinClientVersion: '0.5.0' }, outcome],
  ['spawnQuonUpgradeAll', [], 'spawn_quon_upgrade_all', {}, outcome],
  ['spawnQuonCliForm', [], 'spawn_quon_cli_form', {}, { found: true, path: '/q', form: 'controller' }],
  ['spawnQuonConfigSetBusiness', [business], 'spawn_quon_config_set_business', { payload: business }, outcome],
  ['spawnQuonConfigGetBusiness', [], 'spawn_quon_config_get_business', {}, outcome],
  ['spawnQuonConfigGetBusinessLegacy', [], 'spawn_quon_config_get_business_legacy', {}, outcome],
  ['spawnQuonConfigRegions', [], 'spawn_quon_config_regions', {}, outcome],
  ['spawnQuonConfigCustomerTypes', [], 'spawn_quon_config_customer_types', {}, outcome],
  ['spawnQuonConfigLlmOptions', ['p', null], 'spawn_quon_config_llm_options', { provider: 'p', plan: null }, outcome],
  [
    'spawnQuonConfigSetLlm',
    ['p', 'pl', 'm', 'k', null],
    'spawn_quon_config_set_llm',
    { provider: 'p', plan: 'pl', model: 'm', key: 'k', entryUrl: null },
    outcome,
  ],
  ['spawnQuonLlmStatus', [], 'spawn_quon_llm_status', {}, outcome],
  ['spawnQuonLlmSync', [], 'spawn_quon_llm_sync', {}, outcome],
  ['spawnQuonCronList', [], 'spawn_quon_cron_list', {}, outcome],
  ['spawnQuonProfileUse', ['quon-agent', true], 'spawn_quon_profile_use', { name: 'quon-agent', force: true }, outcome],
  ['spawnQuonSkillsList', [], 'spawn_quon_skills_list', {}, outcome],
  ['spawnQuonSkillsSet', ['enable', 's1'], 'spawn_quon_skills_set', { action: 'enable', id: 's1' }, outcome],
  [
    'spawnQuonCronSet',
    ['j', '0 9 * * *', null, false],
    'spawn_quon_cron_set',
    { job: 'j', schedule: '0 9 * * *', deliver: null, enabled: false },
    outcome,
  ],
  ['spawnQuonAccountKeyRotate', [], 'spawn_quon_account_key_rotate', {}, outcome],
  ['spawnQuonMailTemplateList', [], 'spawn_quon_mail_template_list', {}, outcome],
  ['spawnQuonMailTemplateShow', ['intro'], 'spawn_quon_mail_template_show', { name: 'intro' }, outcome],
  [
    'spawnQuonMailTemplateSet',
    ['intro', 's', 'b', true],
    'spawn_quon_mail_template_set',
    { name: 'intro', subject: 's', body: 'b', overrideExisting: true },
    outcome,
  ],
  ['spawnQuonMailTemplateDelete', ['intro'], 'spawn_quon_mail_template_delete', { name: 'intro' }, outcome],
  ['spawnQuonMailTemplateReset', ['intro'], 'spawn_quon_mail_template_reset', { name: 'intro' }, outcome],
  [
    'spawnQuonMailTemplatePreview',
    ['intro', null],
    'spawn_quon_mail_template_preview',
    { name: 'intro', product: null },
    outcome,
  ],
  ['spawnQuonMailTemplateVariables', [], 'spawn_quon_mail_template_variables', {}, outcome],
  ['spawnQuonMailSettings', [], 'spawn_quon_mail_settings', {}, outcome],
  ['spawnQuonMailSettingsSet', [''], 'spawn_quon_mail_settings_set', { senderAddress: '' }, outcome],
  ['spawnQuonMailProfileAdaptationShow', [], 'spawn_quon_mail_profile_adaptation_show', {}, outcome],
  [
    'spawnQuonMailProfileAdaptationGenerate',
    ['op', false, ['a', 'b']],
    'spawn_quon_mail_profile_adaptation_generate',
    { operationId: 'op', all: false, fields: ['a', 'b'] },
    outcome,
  ],
  [
    'spawnQuonMailProfileAdaptationCancel',
    ['op'],
    'spawn_quon_mail_profile_adaptation_cancel',
    { operationId: 'op' },
    true,
  ],
  [
    'spawnQuonMailProfileAdaptationSet',
    ['f', null, 3],
    'spawn_quon_mail_profile_adaptation_set',
    { field: 'f', text: null, expectedRevision: 3 },
    outcome,
  ],
  [
    'spawnQuonMailProfileAdaptationConfirm',
    ['f', 3],
    'spawn_quon_mail_profile_adaptation_confirm',
    { field: 'f', expectedRevision: 3 },
    outcome,
  ],
  [
    'spawnQuonMailProfileAdaptationDiscard',
    ['f', 3],
    'spawn_quon_mail_profile_adaptation_discard',
    { field: 'f', expectedRevision: 3 },
    outcome,
  ],
  [
    'spawnQuonMailProfileAdaptationRestore',
    ['f', '{}', 3],
    'spawn_quon_mail_profile_adaptation_restore',
    { field: 'f', snapshotJson: '{}', expectedRevision: 3 },
    outcome,
  ],
  ['spawnQuonInstallCli', [], 'spawn_quon_install_cli', {}, { path: '/q', version: '1.0.0', cleanedPartials: 0 }],
  [
    'spawnQuonApplyRole',
    ['controller', 'ensure'],
    'spawn_quon_apply_role',
    { role: 'controller', mode: 'ensure' },
    { role: 'controller', mode: 'ensure', steps: [] },
  ],
  ['loadInstallRole', [], 'load_install_role', {}, { role: 'desktop', chosenAt: '2026-12-01T08:00:00Z' }],
  [
    'saveInstallRole',
    [{ role: 'desktop', chosenAt: 'now' }],
    'save_install_role',
    { record: { role: 'desktop', chosenAt: 'now' } },
    null,
  ],
  ['revisionStreamRestart', ['tok'], 'revision_stream_restart', { token: 'tok' }, null],
]

const plain = new Set(['spawnQuonCliForm', 'spawnQuonMailProfileAdaptationCancel'])

afterEach(removeFakeBridge)

describe('nativeCommands', () => {
  it('has exactly one binding per native command', () => {
    expect(Object.keys(nativeCommands).sort()).toEqual(table.map((row) => row[0]).sort())
    expect(new Set(table.map((row) => row[2])).size).toBe(60)
  })

  it.each(table)('%s sends %s with its keys in order', async (binding, values, command, args, answer) => {
    const fake = installFakeBridge({ [command]: () => answer })
    const call = nativeCommands[binding] as (...v: unknown[]) => Promise<unknown>
    const result = await call(...values)
    expect(fake.calls).toHaveLength(1)
    expect(fake.calls[0]!.command).toBe(command)
    expect(Object.keys(fake.calls[0]!.args)).toEqual(Object.keys(args))
    expect(fake.calls[0]!.args).toEqual(args)
    expect(result).toEqual(plain.has(binding) ? answer : { status: 'ok', data: answer })
  })

  it('wraps a text error value', async () => {
    installFakeBridge({ load_config: () => rejectWith('No such file (os error 2)') })
    expect(await nativeCommands.loadConfig()).toEqual({ status: 'error', error: 'No such file (os error 2)' })
  })

  it('wraps a data-service error record as it came', async () => {
    const error = dsError('unauthorized', 'HTTP 401')
    installFakeBridge({ get_data_service_raw: () => rejectWith(error) })
    expect(await nativeCommands.getDataServiceRaw('http://d', '/api/v1/x', null)).toEqual({ status: 'error', error })
  })

  it('wraps the framework refusal of a data-service command as text', async () => {
    const text =
      'invalid args `path` for command `get_data_service_raw`: command get_data_service_raw missing required key path'
    installFakeBridge({ get_data_service_raw: () => rejectWith(text) })
    expect(await nativeCommands.getDataServiceRaw('http://d', '/api/v1/x', null)).toEqual({
      status: 'error',
      error: text,
    })
  })

  it('wraps an install error record', async () => {
    const error = { code: 'checksum-failed', message: '校验失败' }
    installFakeBridge({ spawn_quon_install_cli: () => rejectWith(error) })
    expect(await nativeCommands.spawnQuonInstallCli()).toEqual({ status: 'error', error })
  })

  it('throws page faults on instead of wrapping them', async () => {
    installFakeBridge({
      load_config: () => {
        throw new TypeError('boom')
      },
    })
    await expect(nativeCommands.loadConfig()).rejects.toThrow(TypeError)
    removeFakeBridge()
    await expect(nativeCommands.loadConfig()).rejects.toBeInstanceOf(BridgeUnavailableError)
  })

  it('turns an answer of the wrong shape into an error naming the command', async () => {
    installFakeBridge({ load_serve_state: () => ({ token: 't', bindHost: '0.0.0.0' }) })
    const result = await nativeCommands.loadServeState()
    expect(result.status).toBe('error')
    if (result.status === 'error') expect(result.error).toMatch(/^load_serve_state 数据结构不匹配: /)
  })

  it('rejects the plain bindings with the error value itself', async () => {
    installFakeBridge({
      spawn_quon_cli_form: () => rejectWith('Command spawn_quon_cli_form not found'),
      spawn_quon_mail_profile_adaptation_cancel: () => rejectWith('invalid args'),
    })
    await expect(nativeCommands.spawnQuonCliForm()).rejects.toBe('Command spawn_quon_cli_form not found')
    await expect(nativeCommands.spawnQuonMailProfileAdaptationCancel('op')).rejects.toBe('invalid args')
  })
})
