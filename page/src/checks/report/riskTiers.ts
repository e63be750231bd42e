// Risk tiers of a background check.

export type TierStyle = 'success' | 'info' | 'warning' | 'danger' | 'muted'
export type TierIcon = 'shield-check' | 'shield-alert' | 'shield-x' | 'octagon-x' | 'shield-question'

export interface RiskTier {
  value: string
  label: string
  short: string
  /** Drawn emphasised. */
  strong: boolean
  advice: string | null
  placeholder: string
  style: TierStyle
  icon: TierIcon | null
}

export const NO_DIMENSIONS_PLACEHOLDER = '本次未获取到维度数据'

export const RISK_TIERS: readonly RiskTier[] = Object.freeze([
  {
    value: 'low',
    label: '低风险',
    short: '低',
    strong: false,
    advice: '可正常深度接触，按标准流程推进',
    placeholder: NO_DIMENSIONS_PLACEHOLDER,
    style: 'success',
    icon: 'shield-check',
  },
  {
    value: 'medium_low',
    label: '中低风险',
    short: '中低',
    strong: false,
    advice: '可接触，关注提示风险点，建议小额合作起步',
    placeholder: NO_DIMENSIONS_PLACEHOLDER,
    style: 'info',
    icon: 'shield-alert',
  },
  {
    value: 'medium_high',
    label: '中高风险',
    short: '中高',
    strong: false,
    advice: '谨慎接触，需人工复核风险点，建议预付款/信用证等保障',
    placeholder: NO_DIMENSIONS_PLACEHOLDER,
    style: 'warning',
    icon: 'shield-alert',
  },
  {
    value: 'high',
    label: '高风险',
    short: '高',
    strong: true,
    advice: '不建议深度接触；如必须合作需高层审批+严格风控',
    placeholder: NO_DIMENSIONS_PLACEHOLDER,
    style: 'danger',
    icon: 'shield-x',
  },
  {
    value: 'vetoed',
    label: '高风险（否决）',
    short: '否决',
    strong: true,
    advice: '禁止接触，直接排除',
    placeholder: '因命中一票否决，不展示维度评分',
    style: 'danger',
    icon: 'octagon-x',
  },
  {
    value: 'limited',
    label: '评估受限',
    short: '受限',
    strong: false,
    advice: '综合分 N/A；先人工核实身份/补信息后重新调查',
    placeholder: '评估受限：身份待核实，暂不评分',
    style: 'warning',
    icon: 'shield-question',
  },
])

/** A known tier, or a muted stand-in showing the raw text (empty for no tier). */
export function riskTier(value: string | null | undefined): RiskTier {
  const known = RISK_TIERS.find((tier) => tier.value === value)
  if (known) return known
  const raw = value ?? ''
  return {
    value: raw,
    label: raw,
    short: raw,
    strong: false,
    advice: null,
    placeholder: NO_DIMENSIONS_PLACEHOLDER,
    style: 'muted',
    icon: null,
  }
}
