// One binding per native command. Only this module and the plug-in wrappers call invoke.
import { invoke, invokeChecked } from './bridge'
import { failed, mismatchText, ok, type CommandResult } from './commandResult'
import { z } from './zodSetup'
import {
  CliFormInfoSchema,
  CliInstallResultSchema,
  CliRunOutcomeSchema,
  DataServiceErrorSchema,
  DataServiceLoginResultSchema,
  DataServiceProbeResultSchema,
  DataViewEnvelopeSchema,
  GatewayLoginResultSchema,
  GatewayProbeResultSchema,
  InstallErrorSchema,
  InstallRoleRecordSchema,
  OnboardPairingSchema,
  QuonConfigSchema,
  RoleApplyResultSchema,
  ServeStateSchema,
  WsTicketResultSchema,
  type BusinessInfoPayload,
  type CliFormInfo,
  type CliRunOutcome,
  type DataServiceError,
  type DataViewType,
  type DeploymentRole,
  type InstallError,
  type InstallRoleRecord,
  type QuonConfig,
  type RoleApplyMode,
  type SkillAction,
} from './records'

type Args = Record<string, unknown>

/** Errors of the own command, or the framework's text when it refused the call. */
export type DataServiceFailure = DataServiceError | string
export type InstallFailure = InstallError | string

function readErrorRecord<E>(schema: z.ZodType<E> | undefined, value: unknown): E | string {
  if (schema) {
    const parsed = schema.safeParse(value)
    if (parsed.success) return parsed.data
  }
  return typeof value === 'string' ? value : JSON.stringify(value)
}

async function call<T, E = string>(
  command: string,
  args: Args,
  schema: z.ZodType<T>,
  errorSchema?: z.ZodType<E>,
): Promise<CommandResult<T, E | string>> {
  let answer: unknown
  try {
    answer = await invoke(command, args)
  } catch (error) {
    // A fault of the page itself (or a missing bridge) is not a command error.
    if (error instanceof Error) throw error
    return failed(readErrorRecord(errorSchema, error))
  }
  const parsed = schema.safeParse(answer)
  return parsed.success ? ok(parsed.data) : failed(mismatchText(command, parsed.error))
}

const Null = z.null()
const Text = z.string()
const Outcome = CliRunOutcomeSchema
const DsError = DataServiceErrorSchema

const cli = (command: string, args: Args = {}) => call(command, args, Outcome)

export const nativeCommands = {
  loadConfig: () => call('load_config', {}, QuonConfigSchema),
  saveConfig: (config: QuonConfig) => call('save_config', { config }, Null),
  probeGateway: (gatewayUrl: string) => call('probe_gateway', { gatewayUrl }, GatewayProbeResultSchema),
  loginPassword: (gatewayUrl: string, username: string, password: string) =>
    call('login_password', { gatewayUrl, username, password }, GatewayLoginResultSchema),
  loadOnboardPairing: () => call('load_onboard_pairing', {}, OnboardPairingSchema.nullable()),
  clearOnboardPairing: () => call('clear_onboard_pairing', {}, Null),
  loadServeState: () => call('load_serve_state', {}, ServeStateSchema.nullable()),
  saveOnboardPairing: (gatewayUrl: string, sessionToken: string, profile: string | null) =>
    call('save_onboard_pairing', { gatewayUrl, sessionToken, profile }, Null),
  mintWsTicket: (gatewayUrl: string, accessToken: string) =>
    call('mint_ws_ticket', { gatewayUrl, accessToken }, WsTicketResultSchema),
  fetchSessions: (gatewayUrl: string, sessionToken: string, mode: string, profile: string | null) =>
    call('fetch_sessions', { gatewayUrl, sessionToken, mode, profile }, Text),
  fetchCronJobs: (gatewayUrl: string, sessionToken: string, mode: string) =>
    call('fetch_cron_jobs', { gatewayUrl, sessionToken, mode }, Text),
  fetchSessionMessages: (
    gatewayUrl: string,
    sessionToken: string,
    mode: string,
    sessionId: string,
    profile: string | null,
    limit: number | null,
    offset: number | null,
  ) => call('fetch_session_messages', { gatewayUrl, sessionToken, mode, sessionId, profile, limit, offset }, Text),
  fetchSessionSearch: (gatewayUrl: string, sessionToken: string, mode: string, q: string, profile: string | null) =>
    call('fetch_session_search', { gatewayUrl, sessionToken, mode, q, profile }, Text),
  probeDataService: (dataServiceUrl: string) =>
    call('probe_data_service', { dataServiceUrl }, DataServiceProbeResultSchema),
  fetchDataView: (
    dataServiceUrl: string,
    viewType: DataViewType,
    taskId: string | null,
    query: string | null,
    token: string | null,
  ) => call('fetch_data_view', { dataServiceUrl, viewType, taskId, query, token }, DataViewEnvelopeSchema, DsError),
  loginDataService: (dataServiceUrl: string, username: string, password: string) =>
    call('login_data_service', { dataServiceUrl, username, password }, DataServiceLoginResultSchema),
  fetchCronExecutions: (dataServiceUrl: string, jobId: string, limit: number, offset: number, token: string | null) =>
    call('fetch_cron_executions', { dataServiceUrl, jobId, limit, offset, token }, Text, DsError),
  getDataServiceRaw: (dataServiceUrl: string, path: string, token: string | null) =>
    call('get_data_service_raw', { dataServiceUrl, path, token }, Text, DsError),
  postDataService: (dataServiceUrl: string, path: string, payload: unknown, token: string | null) =>
    call('post_data_service', { dataServiceUrl, path, payload, token }, Text, DsError),
  patchDataService: (dataServiceUrl: string, path: string, payload: unknown, token: string | null) =>
    call('patch_data_service', { dataServiceUrl, path, payload, token }, Text, DsError),
  putDataService: (dataServiceUrl: string, path: string, payload: unknown, token: string | null) =>
    call('put_data_service', { dataServiceUrl, path, payload, token }, Text, DsError),
  spawnQuonUpgradeCheck: (remoteMinClientVersion: string | null) =>
    cli('spawn_quon_upgrade_check', { remoteMinClientVersion }),
  spawnQuonUpgradeAll: () => cli('spawn_quon_upgrade_all'),
  spawnQuonCliForm: (): Promise<CliFormInfo> => invokeChecked('spawn_quon_cli_form', {}, CliFormInfoSchema),
  spawnQuonConfigSetBusiness: (payload: BusinessInfoPayload) => cli('spawn_quon_config_set_business', { payload }),
  spawnQuonConfigGetBusiness: () => cli('spawn_quon_config_get_business'),
  spawnQuonConfigGetBusinessLegacy: () => cli('spawn_quon_config_get_business_legacy'),
  spawnQuonConfigRegions: () => cli('spawn_quon_config_regions'),
  spawnQuonConfigCustomerTypes: () => cli('spawn_quon_config_customer_types'),
  spawnQuonConfigLlmOptions: (provider: string | null, plan: string | null) =>
    cli('spawn_quon_config_llm_options', { provider, plan }),
  spawnQuonConfigSetLlm: (provider: string, plan: string, model: string, key: string, entryUrl: string | null) =>
    cli('spawn_quon_config_set_llm', { provider, plan, model, key, entryUrl }),
  spawnQuonLlmStatus: () => cli('spawn_quon_llm_status'),
  spawnQuonLlmSync: () => cli('spawn_quon_llm_sync'),
  spawnQuonCronList: () => cli('spawn_quon_cron_list'),
  spawnQuonProfileUse: (name: string, force: boolean) => cli('spawn_quon_profile_use', { name, force }),
  spawnQuonSkillsList: () => cli('spawn_quon_skills_list'),
  spawnQuonSkillsSet: (action: SkillAction, id: string) => cli('spawn_quon_skills_set', { action, id }),
  spawnQuonCronSet: (job: string, schedule: string | null, deliver: string | null, enabled: boolean | null) =>
    cli('spawn_quon_cron_set', { job, schedule, deliver, enabled }),
  spawnQuonAccountKeyRotate: () => cli('spawn_quon_account_key_rotate'),
  spawnQuonMailTemplateList: () => cli('spawn_quon_mail_template_list'),
  spawnQuonMailTemplateShow: (name: string) => cli('spawn_quon_mail_template_show', { name }),
  spawnQuonMailTemplateSet: (name: string, subject: string, body: string, overrideExisting: boolean) =>
    cli('spawn_quon_mail_template_set', { name, subject, body, overrideExisting }),
  spawnQuonMailTemplateDelete: (name: string) => cli('spawn_quon_mail_template_delete', { name }),
  spawnQuonMailTemplateReset: (name: string) => cli('spawn_quon_mail_template_reset', { name }),
  spawnQuonMailTemplatePreview: (name: string, product: string | null) =>
    cli('spawn_quon_mail_template_preview', { name, product }),
  spawnQuonMailTemplateVariables: () => cli('spawn_quon_mail_template_variables'),
  spawnQuonMailSettings: () => cli('spawn_quon_mail_settings'),
  spawnQuonMailSettingsSet: (senderAddress: string) => cli('spawn_quon_mail_settings_set', { senderAddress }),
  spawnQuonMailProfileAdaptationShow: () => cli('spawn_quon_mail_profile_adaptation_show'),
  spawnQuonMailProfileAdaptationGenerate: (operationId: string, all: boolean, fields: string[]) =>
    cli('spawn_quon_mail_profile_adaptation_generate', { operationId, all, fields }),
  spawnQuonMailProfileAdaptationCancel: (operationId: string): Promise<boolean> =>
    invokeChecked('spawn_quon_mail_profile_adaptation_cancel', { operationId }, z.boolean()),
  spawnQuonMailProfileAdaptationSet: (field: string, text: string | null, expectedRevision: number) =>
    cli('spawn_quon_mail_profile_adaptation_set', { field, text, expectedRevision }),
  spawnQuonMailProfileAdaptationConfirm: (field: string, expectedRevision: number) =>
    cli('spawn_quon_mail_profile_adaptation_confirm', { field, expectedRevision }),
  spawnQuonMailProfileAdaptationDiscard: (field: string, expectedRevision: number) =>
    cli('spawn_quon_mail_profile_adaptation_discard', { field, expectedRevision }),
  spawnQuonMailProfileAdaptationRestore: (field: string, snapshotJson: string, expectedRevision: number) =>
    cli('spawn_quon_mail_profile_adaptation_restore', { field, snapshotJson, expectedRevision }),
  spawnQuonInstallCli: () => call('spawn_quon_install_cli', {}, CliInstallResultSchema, InstallErrorSchema),
  spawnQuonApplyRole: (role: DeploymentRole, mode: RoleApplyMode) =>
    call('spawn_quon_apply_role', { role, mode }, RoleApplyResultSchema),
  loadInstallRole: () => call('load_install_role', {}, InstallRoleRecordSchema.nullable()),
  saveInstallRole: (record: InstallRoleRecord) => call('save_install_role', { record }, Null),
  revisionStreamRestart: (token: string | null) => call('revision_stream_restart', { token }, Null),
}

export type NativeCommands = typeof nativeCommands
export type { CliRunOutcome, DataServiceError, InstallError }
