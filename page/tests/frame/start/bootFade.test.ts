import { afterEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import BootFade from '../../../src/frame/start/BootFade.vue'

function setVisibility(state: DocumentVisibilityState): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
  document.dispatchEvent(new Event('visibilitychange'))
}

afterEach(() => {
  delete (document as { visibilityState?: unknown }).visibilityState
})

describe('BootFade', () => {
  const mountFade = () =>
    mount(BootFade, { props: { booting: true }, slots: { default: '<p data-testid="view">登录</p>' } })

  it('shows the skeleton, hidden from assistive technology, until booting ends, then the content', async () => {
    const wrapper = mountFade()
    const skeleton = wrapper.get('[data-testid="startup-skeleton"]')
    expect(skeleton.attributes('aria-hidden')).toBe('true')
    expect(skeleton.findAll('.main .row')).toHaveLength(8)
    expect(skeleton.findAll('.rail .item')).toHaveLength(4)
    expect(wrapper.find('[data-testid="view"]').exists()).toBe(false)

    await wrapper.setProps({ booting: false })
    expect(wrapper.find('[data-testid="startup-skeleton"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="view"]').text()).toBe('登录')
  })

  it('starts the fade only once the hidden window shows the page', async () => {
    setVisibility('hidden')
    const wrapper = mountFade()
    await wrapper.setProps({ booting: false })
    expect(wrapper.find('[data-testid="startup-skeleton"]').exists()).toBe(true)
    expect(wrapper.find('[data-testid="view"]').exists()).toBe(false)

    setVisibility('visible')
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-testid="startup-skeleton"]').exists()).toBe(false)
    expect(wrapper.get('[data-testid="view"]').text()).toBe('登录')

    // Minimised later, the window keeps its content.
    setVisibility('hidden')
    await wrapper.vm.$nextTick()
    expect(wrapper.find('[data-testid="view"]').exists()).toBe(true)
    wrapper.unmount()
  })
})
