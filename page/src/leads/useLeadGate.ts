// Whether downstream actions (mining, background check, rerun) may start for a lead, from its detail.
import { computed, shallowRef, toValue, watch, type MaybeRefOrGetter } from 'vue'
import { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { generationCounter } from '../shared/async/generation'
import { blockReason, isPendingReview } from './leadDetail'
import { LeadReviewFields } from './reviewGateway'

/** A lead that cannot be read leaves the gate open: the data service refuses what it must. */
export function useLeadGate(
  companyId: MaybeRefOrGetter<string | null | undefined>,
  client: Pick<DataServiceClient, 'fetchView'> = useDataService(),
) {
  const fields = shallowRef<LeadReviewFields | null>(null)
  const generation = generationCounter()

  watch(
    () => toValue(companyId) ?? '',
    async (id) => {
      const ticket = generation.next()
      fields.value = null
      if (id === '') return
      try {
        const envelope = await client.fetchView('lead_detail', { taskId: id })
        if (!generation.isCurrent(ticket)) return
        const parsed = LeadReviewFields.safeParse(envelope.data)
        if (!parsed.success) {
          console.warn('lead 门禁取数结构不匹配:', z.prettifyError(parsed.error))
          return
        }
        fields.value = parsed.data
      } catch (error) {
        if (generation.isCurrent(ticket)) console.warn('lead 门禁取数失败:', error)
      }
    },
    { immediate: true },
  )

  return {
    blockReason: computed(() =>
      fields.value
        ? blockReason({ reviewState: fields.value.review_state, ignoreReason: fields.value.ignore_reason })
        : null,
    ),
    pendingReview: computed(() =>
      fields.value ? isPendingReview(fields.value.review_state, fields.value.needs_review) : false,
    ),
  }
}
