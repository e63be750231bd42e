// One overview panel of the mail view: a data view of the data service, checked against its card's record.
import { computed, ref, shallowRef } from 'vue'
import type { z } from '../platform/zodSetup'
import { useDataService, type DataServiceClient } from '../platform/dataService'
import { toDataViewError, type DataViewError } from '../platform/dataViewError'
import type { DataViewType } from '../platform/records'
import { generationCounter } from '../shared/async/generation'
import { readAnswer } from '../shared/readAnswer'

export function useMailPanel<S extends z.ZodType>(
  view: DataViewType,
  schema: S,
  service: Pick<DataServiceClient, 'fetchView'> = useDataService(),
) {
  const data = shallowRef<z.output<S> | null>(null)
  const loading = ref(false)
  const error = shallowRef<DataViewError | null>(null)
  const generation = generationCounter()

  async function load(): Promise<void> {
    const ticket = generation.next()
    loading.value = true
    error.value = null
    try {
      const envelope = await service.fetchView(view)
      const parsed = readAnswer(schema, envelope.data, `${view} 数据结构不匹配: `)
      if (generation.isCurrent(ticket)) data.value = parsed
    } catch (failure) {
      if (generation.isCurrent(ticket)) error.value = toDataViewError(failure)
    } finally {
      if (generation.isCurrent(ticket)) loading.value = false
    }
  }

  return {
    data: computed(() => data.value),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    load,
  }
}
