// The card types the page knows, each with the record its data must match and the card that shows it.
import type { Component } from 'vue'
import type { ZodType } from 'zod'
import { z } from '../platform/zodSetup'
import { LeadDetail } from '../leads/leadDetail'
import { LeadsListSchema } from '../leads/leadRecords'
import SequenceReviewCard from './SequenceReviewCard.vue'
import { SequenceReview } from './sequenceReview'
import { TaskBoardSchema } from '../tasks/taskRecords'
import AttentionListCard from './AttentionListCard.vue'
import DomainHealthCard from './DomainHealthCard.vue'
import EmailStatusCard from './EmailStatusCard.vue'
import LeadsHistoryCard from './LeadsHistoryCard.vue'
import ReportPreviewCard from './ReportPreviewCard.vue'
import ScoreGridCard from './ScoreGridCard.vue'
import TaskLeadsCard from './TaskLeadsCard.vue'
import WeeklyOverviewCard from './WeeklyOverviewCard.vue'
import {
  AttentionListSchema,
  DomainHealthSchema,
  EmailStatusSchema,
  LeadsHistorySchema,
  ReportPreviewSchema,
  ScoreGridSchema,
  TaskLeadsSchema,
  WeeklyOverviewSchema,
} from './cardRecords'

export const EMBED_TYPES = [
  'weekly_overview',
  'score_grid',
  'leads_history',
  'email_status',
  'domain_health',
  'attention_list',
  'report_preview',
  'task_board',
  'task_leads',
  'sequence_review',
  'leads_list',
  'lead_detail',
] as const
export type EmbedType = (typeof EMBED_TYPES)[number]

interface EmbedEntry {
  /** null: the type is known but no card draws it yet. */
  card: Component | null
  record: ZodType
}

const REGISTRY: Record<EmbedType, EmbedEntry> = {
  weekly_overview: { card: WeeklyOverviewCard, record: WeeklyOverviewSchema },
  score_grid: { card: ScoreGridCard, record: ScoreGridSchema },
  leads_history: { card: LeadsHistoryCard, record: LeadsHistorySchema },
  email_status: { card: EmailStatusCard, record: EmailStatusSchema },
  domain_health: { card: DomainHealthCard, record: DomainHealthSchema },
  attention_list: { card: AttentionListCard, record: AttentionListSchema },
  report_preview: { card: ReportPreviewCard, record: ReportPreviewSchema },
  task_board: { card: LeadsHistoryCard, record: TaskBoardSchema },
  task_leads: { card: TaskLeadsCard, record: TaskLeadsSchema },
  sequence_review: { card: SequenceReviewCard, record: SequenceReview },
  leads_list: { card: null, record: LeadsListSchema },
  lead_detail: { card: null, record: LeadDetail },
}

export function isEmbedType(type: string): type is EmbedType {
  return (EMBED_TYPES as readonly string[]).includes(type)
}

export type Validation = { ok: true; data: unknown } | { ok: false; details: string }

export function useEmbedRegistry() {
  return {
    getCard: (type: EmbedType): Component | null => REGISTRY[type].card,
    validate(type: EmbedType, data: unknown): Validation {
      const parsed = REGISTRY[type].record.safeParse(data)
      return parsed.success ? { ok: true, data: parsed.data } : { ok: false, details: z.prettifyError(parsed.error) }
    },
  }
}
