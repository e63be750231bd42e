import { z } from './zodSetup'

const text = z.string()
const nullableText = z.string().nullable()

export const QuonConfigSchema = z.object({
  gatewayUrl: text,
  deviceName: text,
  displayName: text,
  hasAuthToken: z.boolean(),
  lastConnectedAt: nullableText.optional(),
  theme: nullableText.optional(),
  dataServiceUrl: text,
  profile: nullableText.optional(),
})
export type QuonConfig = z.infer<typeof QuonConfigSchema>

export const OnboardPairingSchema = z.object({
  gatewayUrl: text,
  sessionToken: text,
  profile: text,
})
export type OnboardPairing = z.infer<typeof OnboardPairingSchema>

const port = z.number().int().min(0).max(65535)
export const ServeStateSchema = z.object({
  token: text,
  bindHost: text,
  korvelPort: port,
  dataPort: port,
  quonBin: nullableText.optional(),
  installForm: nullableText.optional(),
  installRoot: nullableText.optional(),
  cliVersion: nullableText.optional(),
  minClientVersion: nullableText.optional(),
  profile: nullableText.optional(),
})
export type ServeState = z.infer<typeof ServeStateSchema>

export const DeploymentRoleSchema = z.enum(['controller', 'desktop'])
export type DeploymentRole = z.infer<typeof DeploymentRoleSchema>
export const RoleApplyModeSchema = z.enum(['ensure', 'reinstall'])
export type RoleApplyMode = z.infer<typeof RoleApplyModeSchema>
export const SkillActionSchema = z.enum(['enable', 'disable'])
export type SkillAction = z.infer<typeof SkillActionSchema>
export const DataViewTypeSchema = z.enum([
  'task_board',
  'task_leads',
  'leads_list',
  'lead_detail',
  'mail_status',
  'mail_domain_health',
  'mail_weekly',
])
export type DataViewType = z.infer<typeof DataViewTypeSchema>

export const InstallRoleRecordSchema = z.object({ role: DeploymentRoleSchema, chosenAt: text })
export type InstallRoleRecord = z.infer<typeof InstallRoleRecordSchema>

export const CliRunOutcomeSchema = z.object({
  exitCode: z.number().int().nullable(),
  stdout: text,
  stderr: text,
  timedOut: z.boolean(),
  /** Present (true) only when an output passed the runner's cap: the runner ended the program there. */
  outputCut: z.boolean().optional(),
})
export type CliRunOutcome = z.infer<typeof CliRunOutcomeSchema>

export const CliFormInfoSchema = z.object({
  found: z.boolean(),
  path: nullableText,
  form: z.enum(['controller', 'desktop']),
})
export type CliFormInfo = z.infer<typeof CliFormInfoSchema>

export const CliInstallResultSchema = z.object({
  path: text,
  version: text,
  cleanedPartials: z.number().int().nonnegative(),
})
export type CliInstallResult = z.infer<typeof CliInstallResultSchema>

export const RoleApplyResultSchema = z.object({
  role: DeploymentRoleSchema,
  mode: RoleApplyModeSchema,
  steps: z.array(z.object({ argv: z.array(text), outcome: CliRunOutcomeSchema })),
})
export type RoleApplyResult = z.infer<typeof RoleApplyResultSchema>

export const InstallErrorSchema = z.object({
  code: z.enum([
    'platform-unsupported',
    'fetch-failed',
    'manifest-invalid',
    'signature-failed',
    'checksum-failed',
    'write-failed',
  ]),
  message: text,
})
export type InstallError = z.infer<typeof InstallErrorSchema>

// The kind stays an open text: an unknown kind from a newer native side is still an error record.
export const DataServiceErrorSchema = z.object({
  kind: text,
  detail: text,
  error_code: nullableText.optional(),
  error_source: nullableText.optional(),
  field_key: nullableText.optional(),
  lead_id: nullableText.optional(),
  step: z.number().int().nonnegative().nullable().optional(),
})
export type DataServiceError = z.infer<typeof DataServiceErrorSchema>

export const DataViewEnvelopeSchema = z.object({
  type: z.string().min(1),
  generated_at: nullableText,
  data: z.unknown(),
  stale: z.boolean(),
  stale_since: nullableText,
})
export type DataViewEnvelope = z.infer<typeof DataViewEnvelopeSchema>

export const DataServiceLoginResultSchema = z.object({ token: text, expires_at: text })
export type DataServiceLoginResult = z.infer<typeof DataServiceLoginResultSchema>

export const DataServiceProbeResultSchema = z.object({
  healthy: z.boolean(),
  version: nullableText,
  service: nullableText,
  minClientVersion: nullableText,
  error: nullableText,
})
export type DataServiceProbeResult = z.infer<typeof DataServiceProbeResultSchema>

export const GatewayLoginResultSchema = z.object({ token: text })
export type GatewayLoginResult = z.infer<typeof GatewayLoginResultSchema>

export const GatewayProbeResultSchema = z.object({
  reachable: z.boolean(),
  authRequired: z.boolean(),
  status: nullableText,
})
export type GatewayProbeResult = z.infer<typeof GatewayProbeResultSchema>

export const WsTicketResultSchema = z.object({ ticket: z.string().min(1) })
export type WsTicketResult = z.infer<typeof WsTicketResultSchema>

export const ProductLinePayloadSchema = z.strictObject({
  product_line_id: text,
  name: text,
  models: z.array(text),
  hs_code: text,
})
export const BusinessInfoPayloadSchema = z.strictObject({
  company_name_zh: text,
  company_name_en: text,
  brand_short: text,
  business_description: text,
  advantages: z.array(text),
  product_lines: z.array(ProductLinePayloadSchema),
  target_regions: z.array(text),
  target_customer_types: z.array(text),
})
export type BusinessInfoPayload = z.infer<typeof BusinessInfoPayloadSchema>
