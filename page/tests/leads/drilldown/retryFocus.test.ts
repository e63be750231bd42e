// A retry button leaves with the error it answers: focus waits on a stable part of the drawer, never on
// the page's body, so the next Tab goes on from there.
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import LeadDrilldown from '../../../src/leads/drilldown/LeadDrilldown.vue'
import LeadTouchTimeline from '../../../src/leads/drilldown/LeadTouchTimeline.vue'
import { leadStub } from '../../../src/leads/leadsApi'
import {
  defaultConfig,
  dsError,
  installFakeBridge,
  installFakeVault,
  rejectWith,
  removeFakeBridge,
} from '../../fakeBridge'

let wrapper: VueWrapper | null = null

beforeEach(() => {
  const fake = installFakeBridge({
    load_config: () => defaultConfig,
    get_data_service_raw: () => rejectWith(dsError('http_error', 'HTTP 500 Internal Server Error')),
  })
  installFakeVault(fake, { data_service_token: 'tok' })
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  removeFakeBridge()
})

const retryButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '重试')!

describe('focus after a retry', () => {
  it.each([
    [
      'the touch timeline',
      () => mount(LeadTouchTimeline, { props: { companyId: 'c1' }, attachTo: document.body }),
      async () => undefined,
      '.timeline',
    ],
    [
      'the lead detail',
      () =>
        mount(LeadDrilldown, {
          props: {
            lead: leadStub('c1', 'Hanoi Tools JSC'),
            payload: null,
            loading: false,
            error: 'HTTP 500 Internal Server Error',
            focusEntry: null,
            refreshFailed: false,
          },
          attachTo: document.body,
        }),
      // What the drill-down's store does on retry: the detail loads again.
      async (w: VueWrapper) => w.setProps({ error: null, loading: true }),
      'h2',
    ],
  ])('in %s waits on a part that stays', async (_name, mountIt, reload, stays) => {
    wrapper = mountIt()
    await flushPromises()
    const retry = retryButton()
    retry.focus()
    retry.click()
    await reload(wrapper)
    await flushPromises()
    const active = document.activeElement!
    expect(active.isConnected && active !== document.body).toBe(true)
    expect(active).toBe(wrapper.element.querySelector(stays) ?? wrapper.element)
  })
})
