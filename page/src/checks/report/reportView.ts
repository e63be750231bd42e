// What the report cards derive from one report row.
import {
  ageText,
  isPastReuseWindow,
  localDateTime,
  parseDimensions,
  reportAgeDays,
  vetoReason,
  type ReportRow,
} from './profilingReport'
import { riskTier } from './riskTiers'

export function reportView(report: ReportRow, now: number) {
  const tier = riskTier(report.risk_tier)
  const days = reportAgeDays(report.created_at, now)
  const local = localDateTime(report.created_at)
  return {
    tier,
    veto: vetoReason(report.veto_reason),
    score:
      typeof report.overall_rating === 'number' && Number.isFinite(report.overall_rating)
        ? `${report.overall_rating} 分`
        : 'N/A',
    dimensions: parseDimensions(report.summary_stats),
    timeLine: days === null ? '调查时间未知' : `调查于 ${ageText(days)}`,
    timeTooltip: local !== null && local !== report.created_at ? local : null,
    renamed: report.name_change_status === 'confirmed_renamed',
    expiredLine:
      days !== null && isPastReuseWindow(report.created_at, now)
        ? `调查于 ${ageText(days)}，已超 7 天复用窗口，数据可能过期，建议重新调查`
        : null,
  }
}
