import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { computed, defineComponent, h, ref } from 'vue'
import { defineSharedStore } from '../../src/shared/storeScope'

describe('defineSharedStore', () => {
  it('creates one instance whose derived state outlives the component that first used it', () => {
    let creations = 0
    const useCounter = defineSharedStore(() => {
      creations += 1
      const count = ref(1)
      return { count, double: computed(() => count.value * 2) }
    })
    const First = defineComponent({
      setup() {
        const store = useCounter()
        return () => h('span', String(store.double.value))
      },
    })
    const w = mount(First)
    expect(w.text()).toBe('2')
    w.unmount()
    const store = useCounter()
    store.count.value = 5
    expect(store.double.value).toBe(10)
    expect(useCounter()).toBe(store)
    expect(creations).toBe(1)
  })
})
